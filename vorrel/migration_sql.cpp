#include <re2/re2.h>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "vorrel/migrate.h"
#include "vorrel/migration.h"

namespace vorrel::detail {

using platform::Error;
using platform::Errorf;

void verboseInfo(std::string_view s, std::span<const platform::fmt::Arg> args) {
  if (!verbose) return;
  if (noColor) {
    log->Printf(s, args);
    return;
  }
  std::string framed;
  framed.reserve(s.size() + 10);
  framed += "\x1b[90m";
  framed += s;
  framed += "\x1b[00m";
  log->Printf(framed, args);
}

std::string clearStatement(std::string_view s) {
  std::string out(s);
  RE2::GlobalReplace(&out, matchSQLComments, "");
  RE2::GlobalReplace(&out, matchEmptyEOL, "");
  return out;
}

namespace {

void verboseStatement(std::string_view format, const std::string& statement) {
  if (!verbose) return;
  const std::string cleaned = clearStatement(statement);
  const platform::fmt::Arg args[] = {platform::fmt::Arg(cleaned)};
  verboseInfo(format, args);
}

Error versionError(bool direction, const Error& err) {
  if (direction) return Errorf("failed to insert new vorrel version: %w", err);
  return Errorf("failed to delete vorrel version: %w", err);
}

Error runInTransaction(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                       const std::vector<std::string>& statements, int64_t v, bool direction,
                       bool noVersioning) {
  verboseInfo("Begin transaction");
  auto begun = db.BeginTx(ctx);
  if (!begun.ok()) return Errorf("failed to begin transaction: %w", begun.error());
  platform::sql::Transaction& tx = *begun.value();

  for (const std::string& statement : statements) {
    verboseStatement("Executing statement: %s\n", statement);
    if (Error err = tx.Exec(ctx, statement)) {
      verboseInfo("Rollback transaction");
      tx.Rollback().IgnoreError();  // the failure that led here is the one to report
      return Errorf("failed to execute SQL query %q: %w", clearStatement(statement), err);
    }
  }
  if (!noVersioning) {
    Error err = direction ? store->InsertVersion(ctx, tx, tableName, v)
                          : store->DeleteVersion(ctx, tx, tableName, v);
    if (err) {
      verboseInfo("Rollback transaction");
      tx.Rollback().IgnoreError();  // the failure that led here is the one to report
      return versionError(direction, err);
    }
  }
  verboseInfo("Commit transaction");
  if (Error err = tx.Commit()) return Errorf("failed to commit transaction: %w", err);
  return {};
}

Error runWithoutTransaction(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                            const std::vector<std::string>& statements, int64_t v,
                            bool direction, bool noVersioning) {
  for (const std::string& statement : statements) {
    verboseStatement("Executing statement: %s", statement);
    if (Error err = db.Exec(ctx, statement)) {
      return Errorf("failed to execute SQL query %q: %w", clearStatement(statement), err);
    }
  }
  if (!noVersioning) {
    Error err = direction ? store->InsertVersionNoTx(ctx, db, tableName, v)
                          : store->DeleteVersionNoTx(ctx, db, tableName, v);
    if (err) return versionError(direction, err);
  }
  return {};
}

}  // namespace

Error runSQLMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                      const std::vector<std::string>& statements, bool useTx, int64_t v,
                      bool direction, bool noVersioning) {
  if (useTx) return runInTransaction(ctx, db, statements, v, direction, noVersioning);
  return runWithoutTransaction(ctx, db, statements, v, direction, noVersioning);
}

}  // namespace vorrel::detail
