#include "vorrel/migration.h"

#include <chrono>

#include "platform/cleanup/cleanup.h"
#include "platform/errors/errors.h"
#include "platform/fs/path.h"
#include "vorrel/discovery.h"
#include "vorrel/duration.h"
#include "vorrel/internal/sqlparser/parser.h"
#include "vorrel/migrate.h"

namespace vorrel {

using platform::Error;
using platform::Errorf;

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
  for (size_t i = source.size(); i > 0; i--) {
    const char c = source[i - 1];
    if (c == '/') break;
    if (c == '.') return source.substr(i - 1);
  }
  return {};
}

Error runSQL(const Migration& m, const platform::Context& ctx, platform::sql::DatabaseHandle& db,
             bool direction) {
  const std::string_view base = platform::fs::Base(m.Source);
  auto opened = baseFS->Open(m.Source);
  if (!opened.ok()) {
    return Errorf("ERROR %v: failed to open SQL migration file: %w", base, opened.error());
  }
  platform::fs::File& file = *opened.value();
  platform::Cleanup closer([&file] { (void)file.Close(); });

  auto parsed = sqlparser::ParseSQLMigration(file, sqlparser::FromBool(direction), verbose);
  if (!parsed.ok()) {
    return Errorf("ERROR %v: failed to parse SQL migration file: %w", base, parsed.error());
  }
  const auto& [statements, useTx] = parsed.value();

  const auto start = std::chrono::steady_clock::now();
  if (Error err = detail::runSQLMigration(ctx, db, statements, useTx, m.Version, direction,
                                          m.noVersioning)) {
    return Errorf("ERROR %v: failed to run SQL migration: %w", base, err);
  }
  const Duration took = detail::truncateDuration(Duration::Since(start));
  log->Printf(statements.empty() ? "EMPTY %s (%s)" : "OK   %s (%s)", base, took);
  return {};
}

Error runCode(const Migration& m, const platform::Context& ctx, platform::sql::DatabaseHandle& db,
              bool direction) {
  if (!m.Registered) {
    return platform::New(
        "ERROR " + m.Source +
        ": code migration cannot run: code migration steps must be registered with vorrel and "
        "built into the program (see vorrel/README.md#code-migrations)");
  }
  const auto start = std::chrono::steady_clock::now();
  const bool recordVersion = !m.noVersioning;
  bool present = false;
  if (m.UseTx) {
    const CodeMigrationContext& fn = direction ? m.UpFnContext : m.DownFnContext;
    present = static_cast<bool>(fn);
    if (Error err = detail::runCodeMigration(ctx, db, fn, m.Version, direction, recordVersion)) {
      return Errorf("ERROR code migration: %q: %w", platform::fs::Base(m.Source), err);
    }
  } else {
    const CodeMigrationNoTxContext& fn = direction ? m.UpFnNoTxContext : m.DownFnNoTxContext;
    present = static_cast<bool>(fn);
    if (Error err =
            detail::runCodeMigrationNoTx(ctx, db, fn, m.Version, direction, recordVersion)) {
      return Errorf("ERROR code migration without transaction: %q: %w",
                    platform::fs::Base(m.Source), err);
    }
  }
  const Duration took = detail::truncateDuration(Duration::Since(start));
  log->Printf(present ? "OK   %s (%s)" : "EMPTY %s (%s)", platform::fs::Base(m.Source), took);
  return {};
}

Error registerCode(std::shared_ptr<Migration> m) {
  auto version = NumericComponent(m->Source);
  if (!version.ok()) {
    return Errorf("failed to register code migration %q: %w", m->Source, version.error());
  }
  if (std::string_view src = m->Source;
      src.size() < kCodeMigrationExt.size() ||
      src.substr(src.size() - kCodeMigrationExt.size()) != kCodeMigrationExt) {
    return Errorf("failed to register code migration %q: its source must end in %s", m->Source,
                  kCodeMigrationExt);
  }
  auto [it, added] = registeredCodeMigrations.try_emplace(version.value(), m);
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
  if (ext == ".sql") return runSQL(*this, ctx, db, direction);
  if (ext == kCodeMigrationExt) return runCode(*this, ctx, db, direction);
  return {};
}

Error AddNamedMigrationContext(std::string source, CodeMigrationContext up,
                               CodeMigrationContext down) {
  auto m = std::make_shared<Migration>();
  m->Source = std::move(source);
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

Error insertOrDeleteVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                            int64_t version, bool direction) {
  if (direction) return store->InsertVersion(ctx, tx, tableName, version);
  return store->DeleteVersion(ctx, tx, tableName, version);
}

Error insertOrDeleteVersionNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                int64_t version, bool direction) {
  if (direction) return store->InsertVersionNoTx(ctx, db, tableName, version);
  return store->DeleteVersionNoTx(ctx, db, tableName, version);
}

Error runCodeMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                       const CodeMigrationContext& fn, int64_t version, bool direction,
                       bool recordVersion) {
  if (!fn && !recordVersion) return {};
  auto begun = db.BeginTx(ctx);
  if (!begun.ok()) return Errorf("failed to begin transaction: %w", begun.error());
  platform::sql::Transaction& tx = *begun.value();
  if (fn) {
    if (Error err = fn(ctx, tx)) {
      tx.Rollback();
      return Errorf("failed to run code migration: %w", err);
    }
  }
  if (recordVersion) {
    if (Error err = insertOrDeleteVersion(ctx, tx, version, direction)) {
      tx.Rollback();
      return Errorf("failed to update version: %w", err);
    }
  }
  if (Error err = tx.Commit()) return Errorf("failed to commit transaction: %w", err);
  return {};
}

Error runCodeMigrationNoTx(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                           const CodeMigrationNoTxContext& fn, int64_t version, bool direction,
                           bool recordVersion) {
  if (fn) {
    if (Error err = fn(ctx, db)) return Errorf("failed to run code migration: %w", err);
  }
  if (recordVersion) return insertOrDeleteVersionNoTx(ctx, db, version, direction);
  return {};
}

}  // namespace detail
}  // namespace vorrel
