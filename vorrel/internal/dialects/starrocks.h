// Query builder for StarRocks.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// The placeholders are bare question marks, so values are matched purely by position: the version
// first, then is_applied.
class starrocks final : public detail::Builder<starrocks> {
 public:
  // Creating a table that already exists succeeds and changes nothing. The key, the distribution
  // and the sort order follow the column list as clauses of their own, and StarRocks requires key
  // columns to come first, hence id at the top.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE IF NOT EXISTS %s (\n"
      "\t\tid bigint NOT NULL AUTO_INCREMENT,\n"
      "\t\tversion_id bigint NOT NULL,\n"
      "\t\tis_applied boolean NOT NULL,\n"
      "\t\ttstamp datetime NULL default CURRENT_TIMESTAMP\n"
      "\t)\n"
      "\tPRIMARY KEY (id)\n"
      "\tDISTRIBUTED BY HASH (id)\n"
      "\tORDER BY (id,version_id)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=?";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=? ORDER BY id DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (?, ?)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY id DESC";
};

const database::dialect::Querier& NewStarrocks();

}  // namespace vorrel::dialects
