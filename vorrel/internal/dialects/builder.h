// What every query builder shares: statement texts with one "%s" for the
// table name, and the six operations rendering them.
#pragma once

#include <string>
#include <string_view>

#include "vorrel/database/dialect/querier.h"
#include "vorrel/database/dialect/querier_extended.h"

namespace vorrel::dialects::detail {

// A statement text split at its one "%s", checked when the program is built.
class Template {
 public:
  consteval Template(const char* text) : Template(std::string_view(text)) {}  // NOLINT
  consteval Template(std::string_view text)
      : head_(text.substr(0, Split(text))), tail_(text.substr(Split(text) + 2)) {}

  // The text with `name` in the place of "%s", byte for byte.
  std::string Fill(std::string_view name) const {
    std::string out;
    out.reserve(head_.size() + name.size() + tail_.size());
    out.append(head_).append(name).append(tail_);
    return out;
  }

 private:
  static consteval size_t Split(std::string_view text) {
    const size_t at = text.find("%s");
    if (at == std::string_view::npos || text.find("%s", at + 2) != std::string_view::npos) {
      throw "a statement text holds exactly one %s";
    }
    return at;
  }

  std::string_view head_;
  std::string_view tail_;
};

// The operations of `Self`, a builder with the static texts kCreateTable,
// kDeleteVersion, kGetLatestVersion, kGetMigrationByVersion, kInsertVersion
// and kListMigrations. A builder that changes the name before it goes in
// declares its own static Render.
template <typename Self, typename Interface = database::dialect::Querier>
class Builder : public Interface {
 public:
  std::string CreateTable(std::string_view tableName) const final {
    return Self::Render(Self::kCreateTable, tableName);
  }
  std::string DeleteVersion(std::string_view tableName) const final {
    return Self::Render(Self::kDeleteVersion, tableName);
  }
  std::string GetLatestVersion(std::string_view tableName) const final {
    return Self::Render(Self::kGetLatestVersion, tableName);
  }
  std::string GetMigrationByVersion(std::string_view tableName) const final {
    return Self::Render(Self::kGetMigrationByVersion, tableName);
  }
  std::string InsertVersion(std::string_view tableName) const final {
    return Self::Render(Self::kInsertVersion, tableName);
  }
  std::string ListMigrations(std::string_view tableName) const final {
    return Self::Render(Self::kListMigrations, tableName);
  }

  static std::string Render(const Template& text, std::string_view tableName) {
    return text.Fill(tableName);
  }
};

}  // namespace vorrel::dialects::detail
