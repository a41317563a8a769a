// The engine's process-wide settings, with their defaults from process start.
//
// One Settings object holds them, reached through settings(); it is made on
// first use, so code that runs before main in any file (a code migration's
// static registration, say) finds it with its defaults. It is changed through
// SetLogger, SetBaseFS and SetDialect (dialect.h) before a run and then only
// read, without locks, on the engine's one thread. The object is never
// destroyed. The two compiled patterns of clearStatement are fixed and are
// kept apart from this object.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"
#include "vorrel/log.h"

namespace vorrel {

struct Migration;  // vorrel/migration.h

namespace legacystore {
class Store;  // the version store of one dialect
}  // namespace legacystore

// Code migrations by version.
using MigrationRegistry = std::map<int64_t, std::shared_ptr<Migration>>;

// A plain copyable value: a test saves the whole object and puts it back.
// Members held by shared_ptr are shared by the copies.
struct Settings {
  // The file tree migration files are read from; an osFS.
  std::shared_ptr<platform::fs::FS> baseFS;
  // Where the engine reports; a stdLogger.
  std::shared_ptr<Logger> log;
  // The version store; the PostgreSQL store.
  std::shared_ptr<legacystore::Store> store;
  // The version table's name: "vorrel_db_version".
  std::string tableName = "vorrel_db_version";
  // Verbose lines and the parser's debug output; false.
  bool verbose = false;
  // Verbose lines without their grey colour; false.
  bool noColor = false;
  // The exclusive lower bound of an up run's versions; 0.
  int64_t minVersion = 0;
  // The target of Up: the largest int64_t.
  int64_t maxVersion = std::numeric_limits<int64_t>::max();
  // The registered code migrations; empty.
  MigrationRegistry registeredCodeMigrations;
};

// The one settings object of the process.
Settings& settings();

// "no migration files found" and "no next version found", returned as these
// very values: compare with == or platform::Is.
const platform::Error& ErrNoMigrationFiles();
const platform::Error& ErrNoNextVersion();

}  // namespace vorrel
