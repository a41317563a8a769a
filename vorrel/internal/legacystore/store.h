// The version store: the engine's only path to its version table. Each
// operation renders one statement with the dialect's query builder, runs it
// through the generic SQL interface and returns that interface's error
// unchanged. It never begins, commits or rolls back a transaction.
//
// Thread-safety: a store is immutable; sharing a transaction or handle between
// threads is the caller's matter.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/sql.h"
#include "vorrel/database/dialect/querier.h"
#include "vorrel/database/dialects.h"

namespace vorrel::legacystore {

// One version-table row as read back.
struct ListMigrationsResult {
  int64_t VersionID = 0;
  bool IsApplied = false;
};

// The newest row of one version.
struct GetMigrationResult {
  bool IsApplied = false;
  // The row's tstamp, read as UTC.
  std::chrono::system_clock::time_point Timestamp;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual platform::Error CreateVersionTable(const platform::Context& ctx,
                                             platform::sql::Transaction& tx,
                                             std::string_view tableName) const = 0;
  // Deletes every row of `version`; no row is no failure.
  virtual platform::Error DeleteVersion(const platform::Context& ctx,
                                        platform::sql::Transaction& tx, std::string_view tableName,
                                        int64_t version) const = 0;
  virtual platform::Error DeleteVersionNoTx(const platform::Context& ctx,
                                            platform::sql::DatabaseHandle& db,
                                            std::string_view tableName, int64_t version) const = 0;
  // The newest row of `version`; an error when it has none.
  virtual platform::Result<std::unique_ptr<GetMigrationResult>> GetMigration(
      const platform::Context& ctx, platform::sql::DatabaseHandle& db, std::string_view tableName,
      int64_t version) const = 0;
  // Adds the row (version, applied).
  virtual platform::Error InsertVersion(const platform::Context& ctx,
                                        platform::sql::Transaction& tx, std::string_view tableName,
                                        int64_t version) const = 0;
  virtual platform::Error InsertVersionNoTx(const platform::Context& ctx,
                                            platform::sql::DatabaseHandle& db,
                                            std::string_view tableName, int64_t version) const = 0;
  // Every row, in the dialect's list order (newest first for PostgreSQL);
  // the whole list or an error.
  virtual platform::Result<std::vector<ListMigrationsResult>> ListMigrations(
      const platform::Context& ctx, platform::sql::DatabaseHandle& db,
      std::string_view tableName) const = 0;
};

// The one Store: a dialect's query builder and the statements it renders.
class store final : public Store {
 public:
  explicit store(const database::dialect::Querier& q) : querier(&q) {}

  platform::Error CreateVersionTable(const platform::Context& ctx, platform::sql::Transaction& tx,
                                     std::string_view tableName) const override;
  platform::Error DeleteVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                                std::string_view tableName, int64_t version) const override;
  platform::Error DeleteVersionNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                    std::string_view tableName, int64_t version) const override;
  platform::Result<std::unique_ptr<GetMigrationResult>> GetMigration(
      const platform::Context& ctx, platform::sql::DatabaseHandle& db, std::string_view tableName,
      int64_t version) const override;
  platform::Error InsertVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                                std::string_view tableName, int64_t version) const override;
  platform::Error InsertVersionNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                    std::string_view tableName, int64_t version) const override;
  platform::Result<std::vector<ListMigrationsResult>> ListMigrations(
      const platform::Context& ctx, platform::sql::DatabaseHandle& db,
      std::string_view tableName) const override;

  // The dialect's builder, a shared constant that outlives every store.
  const database::dialect::Querier* const querier;
};

// A store for the canonical dialect `d` ("postgres", "mssql", "sqlite3", ...);
// "unknown querier dialect: <d>" for any other text, aliases included.
platform::Result<std::shared_ptr<Store>> NewStore(database::Dialect d);

// The text form of a timestamp column ("2026-04-19 14:16:35.123456", a "T"
// instead of the blank, an offset or "Z" after it) as a point in time; a
// text without offset is taken as UTC.
platform::Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

}  // namespace vorrel::legacystore
