// The engine's own pieces of applying one migration: the transaction runner,
// the version-row step, the SQL and code runners and the verbose lines. Only
// the engine's sources (and its tests) include this.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/format/format.h"
#include "platform/sql/sql.h"
#include "vorrel/internal/sqlparser/parser.h"
#include "vorrel/migration.h"

namespace vorrel::detail {

using sqlparser::Direction;

// What inTransaction itself says, besides the work's own errors.
struct TxReport {
  // Begin and commit failures read "failed to begin transaction: %w" and
  // "failed to commit transaction: %w"; otherwise they are returned as they
  // come.
  bool wrapErrors = false;
  // The verbose lines "Begin transaction", "Rollback transaction" and
  // "Commit transaction".
  bool verboseLines = false;
};

// The work of one transaction.
using TxWork = std::function<platform::Error(platform::sql::Transaction&)>;

// Begins a transaction on `db` under `ctx`, runs `work` in it and commits.
// When `work` fails the transaction is rolled back, the rollback's own result
// ignored, and work's error is returned unchanged. No rollback follows a
// failed commit.
platform::Error inTransaction(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                              TxReport report, const TxWork& work);

// Writes the row (version, applied) when `direction` is up, deletes every row
// of `version` when down, through the active store: in `tx`, or directly on
// `db`. The store's error comes back unchanged.
platform::Error insertOrDeleteVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                                      int64_t version, Direction direction);
platform::Error insertOrDeleteVersionNoTx(const platform::Context& ctx,
                                          platform::sql::DatabaseHandle& db, int64_t version,
                                          Direction direction);

// Executes `statements` in order, in one transaction when `useTx`, then writes
// or deletes version `v` unless `noVersioning`.
platform::Error runSQLMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                const std::vector<std::string>& statements, bool useTx, int64_t v,
                                Direction direction, bool noVersioning);

// A code step and, unless `noVersioning`, the version row: in one transaction,
// or one after the other on the handle.
platform::Error runCodeMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                 const CodeMigrationContext& fn, int64_t version,
                                 Direction direction, bool noVersioning);
platform::Error runCodeMigrationNoTx(const platform::Context& ctx,
                                     platform::sql::DatabaseHandle& db,
                                     const CodeMigrationNoTxContext& fn, int64_t version,
                                     Direction direction, bool noVersioning);

// Logs `s` with `args` through the engine's logger when verbose is on, in grey
// unless noColor is set.
void verboseInfo(std::string_view s, std::span<const platform::fmt::Arg> args = {});

// `s` without comment lines starting in the first column and without empty
// lines, for messages.
std::string clearStatement(std::string_view s);

}  // namespace vorrel::detail
