// Query builder for YDB: the table name goes in between backquotes; rows list by time.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// The name between two backquotes: "`%s`".
std::string formatYDBTableName(std::string_view tableName);

// Builder calls Self::Render, so the Render declared here replaces the inherited one for all six
// operations, and no text needs quotes of its own.
class ydb final : public detail::Builder<ydb> {
 public:
  // The version is the key, so there is one row per version at most. tstamp has no default; a row
  // gets its time from the insert.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tversion_id Uint64,\n"
      "\t\tis_applied Bool,\n"
      "\t\ttstamp Timestamp,\n"
      "\n"
      "\t\tPRIMARY KEY(version_id)\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id = $1";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id = $1 ORDER BY tstamp DESC LIMIT 1";
  // The version arrives as a signed 64-bit value while the column is Uint64, hence the cast. The
  // time is set here because the table does not supply it.
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (\n"
      "\t\tversion_id, \n"
      "\t\tis_applied, \n"
      "\t\ttstamp\n"
      "\t) VALUES (\n"
      "\t\tCAST($1 AS Uint64), \n"
      "\t\t$2, \n"
      "\t\tCurrentUtcTimestamp()\n"
      "\t)";
  static constexpr detail::Template kListMigrations =
      "\n"
      "\tSELECT version_id, is_applied, tstamp AS __discard_column_tstamp \n"
      "\tFROM %s ORDER BY __discard_column_tstamp DESC";

  // For example, the name versions turns "DELETE FROM %s" into "DELETE FROM `versions`". Callers
  // pass the bare name, or it would be quoted twice.
  static std::string Render(const detail::Template& text, std::string_view tableName) {
    return text.Fill(formatYDBTableName(tableName));
  }
};

const database::dialect::Querier& NewYDB();

}  // namespace vorrel::dialects
