// Query builder for Cloud Spanner: the version is the key, rows list by version.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// With no id column, nothing records insertion order: versions applied as 1, 3, 2 are listed as 3,
// 2, 1.
class spanner final : public detail::Builder<spanner> {
 public:
  // Spanner wants the key after the column list. Since version_id is that key, a version has at
  // most one row, and inserting it again without a delete fails.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tversion_id INT64 NOT NULL,\n"
      "\t\tis_applied BOOL NOT NULL,\n"
      "\t\ttstamp TIMESTAMP DEFAULT (CURRENT_TIMESTAMP()),\n"
      "\t) PRIMARY KEY(version_id)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=?";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  // The key leaves at most one row to match, so the ordering and the limit never have to choose.
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=? ORDER BY tstamp DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (?, ?)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY version_id DESC";
};

const database::dialect::Querier& NewSpanner();

}  // namespace vorrel::dialects
