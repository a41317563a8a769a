/*
 * Runs the parsed statements of an SQL migration, then its version row, with verbose lines along
 * the way. runSQLMigration chooses the target, a transaction or the handle itself, and
 * runStatements takes the same steps on either.
 */
#include <re2/re2.h>

#include <type_traits>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "vorrel/migrate.h"
#include "vorrel/migration_internal.h"
#include "vorrel/settings_internal.h"

namespace vorrel::detail {

using platform::Error;
using platform::Errorf;

void verboseInfo(std::string_view s, std::span<const platform::fmt::Arg> args) {
  const Settings& set = settings();
  if (!set.verbose) return;
  if (set.noColor) {
    set.log->Printf(s, args);
    return;
  }
  std::string framed;
  // The two escape sequences take 5 bytes each, hence 10. They become part of the format, so args
  // still fill the verbs in s.
  framed.reserve(s.size() + 10);
  framed += "\x1b[90m";
  framed += s;
  framed += "\x1b[00m";
  set.log->Printf(framed, args);
}

std::string clearStatement(std::string_view s) {
  std::string out(s);
  // Comments go first, along with the line breaks after them, then the empty lines. "-- a\nSELECT
  // 1\n\nFROM t" becomes "SELECT 1\n\nFROM t" and then "SELECT 1\nFROM t".
  RE2::GlobalReplace(&out, matchSQLComments(), "");
  RE2::GlobalReplace(&out, matchEmptyEOL(), "");
  return out;
}

namespace {

void verboseStatement(std::string_view format, const std::string& statement) {
  // Tested here as well as in verboseInfo so that quiet runs skip the pattern work.
  if (!settings().verbose) return;
  const std::string cleaned = clearStatement(statement);
  const platform::fmt::Arg args[] = {platform::fmt::Arg(cleaned)};
  verboseInfo(format, args);
}

Error versionError(Direction direction, const Error& err) {
  if (direction == Direction::Up) return Errorf("failed to insert new vorrel version: %w", err);
  return Errorf("failed to delete vorrel version: %w", err);
}

// The statements and the version row on `target`: the transaction, or the
// handle itself. `format` is the verbose line of a statement.
template <typename Target>
Error runStatements(const platform::Context& ctx, Target& target,
                    const std::vector<std::string>& statements, std::string_view format, int64_t v,
                    Direction direction, bool noVersioning) {
  for (const std::string& statement : statements) {
    verboseStatement(format, statement);
    // Exec gets the statement as parsed; the cleaned text is for messages only. The first failure
    // ends the run before the version row is touched.
    if (Error err = target.Exec(ctx, statement)) {
      return Errorf("failed to execute SQL query %q: %w", clearStatement(statement), err);
    }
  }
  if (noVersioning) return {};
  Error err;
  // The two functions take different target types, so the choice is made at compile time.
  if constexpr (std::is_same_v<Target, platform::sql::Transaction>) {
    err = insertOrDeleteVersion(ctx, target, v, direction);
  } else {
    err = insertOrDeleteVersionNoTx(ctx, target, v, direction);
  }
  if (err) return versionError(direction, err);
  return {};
}

}  // namespace

Error runSQLMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                      const std::vector<std::string>& statements, bool useTx, int64_t v,
                      Direction direction, bool noVersioning) {
  if (!useTx) {
    return runStatements(ctx, db, statements, "Executing statement: %s", v, direction,
                         noVersioning);
  }
  return inTransaction(ctx, db, {.wrapErrors = true, .verboseLines = true},
                       [&](platform::sql::Transaction& tx) {
                         return runStatements(ctx, tx, statements, "Executing statement: %s\n", v,
                                              direction, noVersioning);
                       });
}

}  // namespace vorrel::detail
