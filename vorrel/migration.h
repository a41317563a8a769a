// One migration known to the engine, the ordered list of them, and applying
// one migration in one direction.
//
// A migration is either an SQL file of the engine's file tree (its Source ends
// in ".sql") or a code migration: step functions compiled into the program and
// registered under a Source ending in ".cpp". Applying runs its statements or
// step, in one transaction unless the file or the registration says
// otherwise, writes (up) or deletes (down) its version row in the same place,
// and logs one completion line through the engine's logger.
//
// Thread-safety: the engine runs on one thread; a Migration is not shared
// between concurrent runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/format/format.h"
#include "platform/sql/sql.h"

namespace vorrel {

// The source extension of code migrations and the suffix of their test files.
inline constexpr std::string_view kCodeMigrationExt = ".cpp";
inline constexpr std::string_view kCodeMigrationTestSuffix = "_test.cpp";

using MigrationType = std::string;

// Step functions of code migrations; each returns an empty Error on success.
using CodeMigrationContext =
    std::function<platform::Error(const platform::Context&, platform::sql::Transaction&)>;
using CodeMigrationNoTxContext =
    std::function<platform::Error(const platform::Context&, platform::sql::DatabaseHandle&)>;
using CodeMigration = std::function<platform::Error(platform::sql::Transaction&)>;
using CodeMigrationNoTx = std::function<platform::Error(platform::sql::DatabaseHandle&)>;

// How a code step runs: 1 inside a transaction, 2 on the handle.
enum class TransactionMode : int64_t {
  TransactionEnabled = 1,
  TransactionDisabled = 2,
};

// "transaction_enabled", "transaction_disabled" or "unknown transaction mode (N)".
std::string String(TransactionMode m);
inline std::string FormatValue(const TransactionMode& m) { return String(m); }

// A step in one record: the transaction form, the handle form and the mode.
struct CodeFunc {
  CodeMigrationContext RunTx;
  CodeMigrationNoTxContext RunDB;
  TransactionMode Mode{};
};

// A cached parse of an SQL file. The engine parses each file afresh when it
// applies it and never fills this.
struct sqlMigration {
  bool Parsed = false;
  bool UseTx = false;
  std::vector<std::string> Up;
  std::vector<std::string> Down;
};

struct Migration {
  MigrationType Type;
  int64_t Version = 0;
  // The path inside the file tree (directory joined with the file name), or
  // the path recorded at registration.
  std::string Source;
  CodeMigrationContext UpFnContext;
  CodeMigrationContext DownFnContext;
  CodeMigrationNoTxContext UpFnNoTxContext;
  CodeMigrationNoTxContext DownFnNoTxContext;
  // The code migration's steps are registered with the engine.
  bool Registered = false;
  // A code migration's steps run inside a transaction.
  bool UseTx = false;
  // Versions of the neighbouring entries of the ordered list; -1 for none.
  int64_t Next = 0;
  int64_t Previous = 0;
  // Older forms of the steps; never read.
  CodeMigration UpFn;
  CodeMigration DownFn;
  CodeMigrationNoTx UpFnNoTx;
  CodeMigrationNoTx DownFnNoTx;
  // Applied without writing or deleting a version row.
  bool noVersioning = false;
  bool construct = false;
  std::shared_ptr<CodeFunc> codeUp;
  std::shared_ptr<CodeFunc> codeDown;
  sqlMigration sql;

  // The Source, unchanged.
  std::string String() const { return Source; }

  // Applies the migration up (direction true) or down. A Source whose
  // extension is neither ".sql" nor ".cpp" (compared exactly) is passed over
  // with success.
  platform::Error run(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                      bool direction) const;
  platform::Error UpContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db) const {
    return run(ctx, db, true);
  }
  platform::Error DownContext(const platform::Context& ctx,
                              platform::sql::DatabaseHandle& db) const {
    return run(ctx, db, false);
  }
};

inline std::string FormatValue(const Migration& m) { return m.Source; }

// Migrations in ascending version order. Records made by discovery belong to
// the list; registered code migrations are shared with the registry.
struct Migrations : std::vector<std::shared_ptr<Migration>> {
  using std::vector<std::shared_ptr<Migration>>::vector;

  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i]->Version < (*this)[j]->Version; }
  void Swap(size_t i, size_t j) { (*this)[i].swap((*this)[j]); }
  // Each entry's Source followed by a line feed.
  std::string String() const;
};

inline std::string FormatValue(const Migrations& ms) { return ms.String(); }

// Registers a code migration whose steps run inside a transaction (UseTx true)
// or on the handle (UseTx false). `source` names its source file; its base name
// must carry the version as a migration file name does ("00042_backfill.cpp").
// Fails on a name without a version and on a version registered already.
platform::Error AddNamedMigrationContext(std::string source, CodeMigrationContext up,
                                         CodeMigrationContext down);
platform::Error AddNamedMigrationNoTxContext(std::string source, CodeMigrationNoTxContext up,
                                             CodeMigrationNoTxContext down);

// The same, named after the calling source file.
inline platform::Error AddMigrationContext(CodeMigrationContext up, CodeMigrationContext down,
                                           const char* file = __builtin_FILE()) {
  return AddNamedMigrationContext(file, std::move(up), std::move(down));
}
inline platform::Error AddMigrationNoTxContext(CodeMigrationNoTxContext up,
                                               CodeMigrationNoTxContext down,
                                               const char* file = __builtin_FILE()) {
  return AddNamedMigrationNoTxContext(file, std::move(up), std::move(down));
}

namespace detail {

// Executes `statements` in order, in one transaction when `useTx`, then writes
// (direction true) or deletes version `v` unless `noVersioning`.
platform::Error runSQLMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                const std::vector<std::string>& statements, bool useTx,
                                int64_t v, bool direction, bool noVersioning);

// Logs `s` with `args` through the engine's logger when verbose is on, in grey
// unless noColor is set.
void verboseInfo(std::string_view s, std::span<const platform::fmt::Arg> args = {});

// `s` without comment lines starting in the first column and without empty
// lines, for messages.
std::string clearStatement(std::string_view s);

platform::Error runCodeMigration(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                 const CodeMigrationContext& fn, int64_t version, bool direction,
                                 bool recordVersion);
platform::Error runCodeMigrationNoTx(const platform::Context& ctx,
                                     platform::sql::DatabaseHandle& db,
                                     const CodeMigrationNoTxContext& fn, int64_t version,
                                     bool direction, bool recordVersion);
platform::Error insertOrDeleteVersion(const platform::Context& ctx, platform::sql::Transaction& tx,
                                      int64_t version, bool direction);
platform::Error insertOrDeleteVersionNoTx(const platform::Context& ctx,
                                          platform::sql::DatabaseHandle& db, int64_t version,
                                          bool direction);

}  // namespace detail
}  // namespace vorrel
