// Query builder for MySQL.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// Built on QuerierExtender rather than the default Querier, so TableExists comes on top of the six
// operations from Builder.
class mysql final : public detail::Builder<mysql, database::dialect::QuerierExtender> {
 public:
  // Without IF NOT EXISTS, a second run on the same name fails. Only id is unique: a version may
  // have several rows, and the highest id marks the latest.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tid bigint(20) unsigned NOT NULL AUTO_INCREMENT,\n"
      "\t\tversion_id bigint NOT NULL,\n"
      "\t\tis_applied boolean NOT NULL,\n"
      "\t\ttstamp timestamp NULL default now(),\n"
      "\t\tPRIMARY KEY(id)\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=?";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=? ORDER BY id DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (?, ?)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY id DESC";
  // Here the name stands inside quotes as a string to compare, not as an identifier. DATABASE()
  // limits the search to the connection's current schema, and EXISTS yields one row holding 1 or
  // 0.
  static constexpr detail::Template kTableExists =
      "SELECT EXISTS(SELECT 1 FROM information_schema.tables "
      "WHERE table_schema = DATABASE() AND table_name = '%s')";

  std::string TableExists(std::string_view tableName) const override {
    return Render(kTableExists, tableName);
  }
};

const database::dialect::QuerierExtender& NewMysql();

}  // namespace vorrel::dialects
