// Query builder for ClickHouse: the table has no id, rows list by version.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// There is no id to tell insertion order by, so tstamp decides which row of a version is the
// newest.
class clickhouse final : public detail::Builder<clickhouse> {
 public:
  // IF NOT EXISTS lets the statement succeed on a table that is already there. The sorting key is
  // not unique in a MergeTree, so two rows for one version both stay.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE IF NOT EXISTS %s (\n"
      "\t\tversion_id Int64,\n"
      "\t\tis_applied UInt8,\n"
      "\t\tdate Date default now(),\n"
      "\t\ttstamp DateTime default now()\n"
      "\t  )\n"
      "\t  ENGINE = MergeTree()\n"
      "\t\tORDER BY (date)";
  // ClickHouse runs such a delete as a background mutation; mutations_sync = 2 makes the statement
  // wait until all replicas have done it.
  static constexpr detail::Template kDeleteVersion =
      "ALTER TABLE %s DELETE WHERE version_id = $1 SETTINGS mutations_sync = 2";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id = $1 ORDER BY tstamp DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES ($1, $2)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied FROM %s ORDER BY version_id DESC";
};

const database::dialect::Querier& NewClickhouse();

}  // namespace vorrel::dialects
