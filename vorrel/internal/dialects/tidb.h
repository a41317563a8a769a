// Query builder for TiDB.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// Stands apart from the mysql builder although the texts are close: it implements the plain
// Querier and so has no TableExists.
class Tidb final : public detail::Builder<Tidb> {
 public:
  // The id and tstamp columns fill themselves, which lets the insert give just the version and its
  // flag. Running this on an existing table is an error.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tid BIGINT UNSIGNED NOT NULL AUTO_INCREMENT UNIQUE,\n"
      "\t\tversion_id bigint NOT NULL,\n"
      "\t\tis_applied boolean NOT NULL,\n"
      "\t\ttstamp timestamp NULL default now(),\n"
      "\t\tPRIMARY KEY(id)\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=?";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  // A version can have several rows; the highest id wins.
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=? ORDER BY id DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (?, ?)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY id DESC";
};

const database::dialect::Querier& NewTidb();

}  // namespace vorrel::dialects
