// The SQL texts of the engine's version-table statements, one builder per
// dialect.
//
// Thread-safety: builders hold no state; any number of threads may call them.
#pragma once

#include <string>
#include <string_view>

namespace vorrel::database::dialect {

// Each operation renders its statement for `tableName`, inserted as given.
class Querier {
 public:
  virtual ~Querier() = default;

  // Creates the version table.
  virtual std::string CreateTable(std::string_view tableName) const = 0;
  // Deletes every row of one version; one marker, the version.
  virtual std::string DeleteVersion(std::string_view tableName) const = 0;
  // The largest recorded version, one column.
  virtual std::string GetLatestVersion(std::string_view tableName) const = 0;
  // is_applied and tstamp of the newest row of one version; one marker.
  virtual std::string GetMigrationByVersion(std::string_view tableName) const = 0;
  // Inserts one row; markers: the version, then the applied flag.
  virtual std::string InsertVersion(std::string_view tableName) const = 0;
  // Every row as version_id, is_applied, newest first.
  virtual std::string ListMigrations(std::string_view tableName) const = 0;
};

}  // namespace vorrel::database::dialect
