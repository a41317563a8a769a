/*
 * Applies one migration up or down and registers code migrations. Migration::run picks a runner by
 * the extension of Source: the SQL runner parses the file and passes its statements to
 * runSQLMigration, the code runner picks the step function for the direction, and both log a
 * completion line only after success. When a transaction is used, inTransaction holds both the
 * work and the version row, so they commit or roll back together. The registry, file tree, store,
 * table name and logger all come from settings(), so these must be in place before a run.
 */
#include "vorrel/migration.h"

#include <chrono>

#include "platform/cleanup/cleanup.h"
#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/fs/path.h"
#include "vorrel/discovery.h"
#include "vorrel/duration.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/internal/sqlparser/parser.h"
#include "vorrel/migrate.h"
#include "vorrel/migration_internal.h"

namespace vorrel {

using platform::Error;
using platform::Errorf;
using sqlparser::Direction;

// The enum has a fixed underlying type and can hold numbers that have no name. Those fall out of
// the switch: a value-initialised mode gives "unknown transaction mode (0)".
std::string String(TransactionMode m) {
  switch (m) {
    case TransactionMode::TransactionEnabled:
      return "transaction_enabled";
    case TransactionMode::TransactionDisabled:
      return "transaction_disabled";
  }
  return platform::Sprintf("unknown transaction mode (%d)", static_cast<int64_t>(m));
}

std::string Migrations::String() const {
  std::string out;
  for (const auto& m : *this) {
    out += m->Source;
    out += '\n';
  }
  return out;
}

namespace {

// The text from the last "." to the end, when no "/" follows that ".".
std::string_view sourceExt(std::string_view source) {
  // Counts down from size() to 1 and reads at i - 1, so the unsigned index never wraps and an
  // empty source skips the loop. "db/00001_init.sql" gives ".sql", while "v1.2/readme" stops at
  // the slash and gives an empty view.
  for (size_t i = source.size(); i > 0; i--) {
    const char c = source[i - 1];
    if (c == '/') break;
    if (c == '.') return source.substr(i - 1);
  }
  return {};
}

Error runSQL(const Migration& m, const platform::Context& ctx, platform::sql::DatabaseHandle& db,
             Direction direction) {
  const Settings& set = settings();
  const std::string_view base = platform::fs::Base(m.Source);
  auto opened = set.baseFS->Open(m.Source);
  if (!opened.ok()) {
    return Errorf("ERROR %v: failed to open SQL migration file: %w", base, opened.error());
  }
  // The reference borrows from opened, which is declared before closer and is therefore destroyed
  // after the close has run.
  platform::fs::File& file = *opened.value();
  // The file was only read: its close has nothing to report.
  platform::Cleanup closer([&file] { file.Close().IgnoreError(); });

  auto parsed = sqlparser::ParseSQLMigration(file, direction, set.verbose);
  if (!parsed.ok()) {
    return Errorf("ERROR %v: failed to parse SQL migration file: %w", base, parsed.error());
  }
  const auto& [statements, useTx] = parsed.value();

  // The clock starts after parsing, so the logged time covers the statements, the version row and
  // any commit, but not reading the file.
  const auto start = std::chrono::steady_clock::now();
  if (Error err = detail::runSQLMigration(ctx, db, statements, useTx, m.Version, direction,
                                          m.noVersioning)) {
    return Errorf("ERROR %v: failed to run SQL migration: %w", base, err);
  }
  const Duration took = detail::truncateDuration(Duration::Since(start));
  // An empty statement list has still gone through runSQLMigration, so its version row is handled
  // as usual and only the log word differs.
  set.log->Printf(statements.empty() ? "EMPTY %s (%s)" : "OK   %s (%s)", base, took);
  return {};
}

Error runCode(const Migration& m, const platform::Context& ctx, platform::sql::DatabaseHandle& db,
              Direction direction) {
  // Checked before any database call, so an unregistered source leaves the database untouched.
  if (!m.Registered) {
    return platform::New(
        "ERROR " + m.Source +
        ": code migration cannot run: code migration steps must be registered with vorrel and "
        "built into the program (see vorrel/README.md#code-migrations)");
  }
  const auto start = std::chrono::steady_clock::now();
  const bool up = direction == Direction::Up;
  bool present = false;
  if (m.UseTx) {
    // UseTx decides which pair of functions is read. A missing step for this direction is no
    // error: the version row is still handled unless noVersioning is set, and the log line reads
    // EMPTY.
    const CodeMigrationContext& fn = up ? m.UpFnContext : m.DownFnContext;
    present = static_cast<bool>(fn);
    if (Error err = detail::runCodeMigration(ctx, db, fn, m.Version, direction, m.noVersioning)) {
      return Errorf("ERROR code migration: %q: %w", platform::fs::Base(m.Source), err);
    }
  } else {
    const CodeMigrationNoTxContext& fn = up ? m.UpFnNoTxContext : m.DownFnNoTxContext;
    present = static_cast<bool>(fn);
    if (Error err =
            detail::runCodeMigrationNoTx(ctx, db, fn, m.Version, direction, m.noVersioning)) {
      return Errorf("ERROR code migration without transaction: %q: %w",
                    platform::fs::Base(m.Source), err);
    }
  }
  const Duration took = detail::truncateDuration(Duration::Since(start));
  settings().log->Printf(present ? "OK   %s (%s)" : "EMPTY %s (%s)", platform::fs::Base(m.Source),
                         took);
  return {};
}

Error registerCode(std::shared_ptr<Migration> m) {
  auto version = NumericComponent(m->Source);
  if (!version.ok()) {
    return Errorf("failed to register code migration %q: %w", m->Source, version.error());
  }
  // The length test comes first because the subtraction would wrap for a source shorter than the
  // extension. For "00042_backfill.cpp", 18 - 4 = 14, and the text from there is ".cpp".
  if (std::string_view src = m->Source;
      src.size() < kCodeMigrationExt.size() ||
      src.substr(src.size() - kCodeMigrationExt.size()) != kCodeMigrationExt) {
    return Errorf("failed to register code migration %q: its source must end in %s", m->Source,
                  kCodeMigrationExt);
  }
  // An existing entry is left alone and returned, so a duplicate version keeps the first
  // registration and the message can name it. The map shares the record with m, so the fields set
  // below are seen through the registry too.
  auto [it, added] = settings().registeredCodeMigrations.try_emplace(version.value(), m);
  if (!added) {
    return Errorf("failed to register code migration %q: version %d conflicts with %q", m->Source,
                  version.value(), it->second->Source);
  }
  m->Version = version.value();
  m->Registered = true;
  m->Previous = -1;
  m->Next = -1;
  return {};
}

}  // namespace

Error Migration::run(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                     bool direction) const {
  const std::string_view ext = sourceExt(Source);
  const Direction d = sqlparser::FromBool(direction);
  if (ext == ".sql") return runSQL(*this, ctx, db, d);
  if (ext == kCodeMigrationExt) return runCode(*this, ctx, db, d);
  return {};
}

Error AddNamedMigrationContext(std::string source, CodeMigrationContext up,
                               CodeMigrationContext down) {
  auto m = std::make_shared<Migration>();
  m->Source = std::move(source);
  // Must agree with the function pair filled below, since runCode reads only the pair that UseTx
  // selects.
  m->UseTx = true;
  m->UpFnContext = std::move(up);
  m->DownFnContext = std::move(down);
  return registerCode(std::move(m));
}

Error AddNamedMigrationNoTxContext(std::string source, CodeMigrationNoTxContext up,
                                   CodeMigrationNoTxContext down) {
  auto m = std::make_shared<Migration>();
  m->Source = std::move(source);
  m->UseTx = false;
  m->UpFnNoTxContext = std::move(up);
  m->DownFnNoTxContext = std::move(down);
  return registerCode(std::move(m));
}

namespace detail {

Error inTransaction(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                    TxReport report, const TxWork& work) {
  if (report.verboseLines) verboseInfo("Begin transaction");
  auto begun = db.BeginTx(ctx);
  if (!begun.ok()) {
    if (report.wrapErrors) return Errorf("failed to begin transaction: %w", begun.error());
    return begun.error();
  }
  platform::sql::Transaction& tx = *begun.value();
  // A failed version row arrives here as an error of the work as well, so it rolls back the
  // statements or step that ran before it in tx.
  if (Error err = work(tx)) {
    if (report.verboseLines) verboseInfo("Rollback transaction");
    tx.Rollback().IgnoreError();  // the failure that led here is the one to report
    return err;
  }
  if (report.verboseLines) verboseInfo("Commit transaction");
  Error err = tx.Commit();
  if (err && report.wrapErrors) return Errorf("failed to commit transaction: %w", err);
  return err;
}

Error insertOrDeleteVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                            int64_t version, Direction direction) {
  const Settings& set = settings();
  if (direction == Direction::Up) {
    return set.store->InsertVersion(ctx, tx, set.tableName, version);
  }
  return set.store->DeleteVersion(ctx, tx, set.tableName, version);
}

Error insertOrDeleteVersionNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                int64_t version, Direction direction) {
  const Settings& set = settings();
  if (direction == Direction::Up) {
    return set.store->InsertVersionNoTx(ctx, db, set.tableName, version);
  }
  return set.store->DeleteVersionNoTx(ctx, db, set.tableName, version);
}

Error runCodeMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                       const CodeMigrationContext& fn, int64_t version, Direction direction,
                       bool noVersioning) {
  // With no step and no version row there is nothing to do, so no transaction is opened. With
  // versioning on, a missing step still opens one for the row.
  if (!fn && noVersioning) return {};
  return inTransaction(ctx, db, {.wrapErrors = true}, [&](platform::sql::Transaction& tx) {
    if (fn) {
      if (Error err = fn(ctx, tx)) return Errorf("failed to run code migration: %w", err);
    }
    // The lambda's return type is deduced, which a bare {} would not allow, so Error() is spelled
    // out.
    if (noVersioning) return Error();
    if (Error err = insertOrDeleteVersion(ctx, tx, version, direction)) {
      return Errorf("failed to update version: %w", err);
    }
    return Error();
  });
}

Error runCodeMigrationNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                           const CodeMigrationNoTxContext& fn, int64_t version, Direction direction,
                           bool noVersioning) {
  if (fn) {
    // A failing step returns before the version row is touched. With no transaction around the
    // two, a failure on the row leaves the step's changes in place.
    if (Error err = fn(ctx, db)) return Errorf("failed to run code migration: %w", err);
  }
  if (noVersioning) return {};
  return insertOrDeleteVersionNoTx(ctx, db, version, direction);
}

}  // namespace detail
}  // namespace vorrel
