// Query builder for Microsoft SQL Server (dialect "mssql").
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// Parameters are named by position, @p1 for the version and @p2 for is_applied.
class sqlserver final : public detail::Builder<sqlserver> {
 public:
  // IDENTITY(1,1) numbers the rows from 1 in steps of 1; the insert must not name id, as the
  // server supplies it.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tid INT NOT NULL IDENTITY(1,1) PRIMARY KEY,\n"
      "\t\tversion_id BIGINT NOT NULL,\n"
      "\t\tis_applied BIT NOT NULL,\n"
      "\t\ttstamp DATETIME NULL DEFAULT CURRENT_TIMESTAMP\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=@p1";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  // T-SQL has no LIMIT, so TOP 1 takes its place; it applies after the ORDER BY and so keeps the
  // row with the highest id.
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT TOP 1 is_applied, tstamp FROM %s WHERE version_id=@p1 ORDER BY id DESC";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (@p1, @p2)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied FROM %s ORDER BY id DESC";
};

const database::dialect::Querier& NewSqlserver();

}  // namespace vorrel::dialects
