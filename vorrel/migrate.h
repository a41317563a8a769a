// The engine's process-wide settings, with their defaults from process start.
//
// They are set before main (in the order below, the store last), changed only
// through SetLogger, SetBaseFS and SetDialect (dialect.h) before a run, and
// then only read, without locks, on the engine's one thread. Code that runs
// before main in another file must not read them.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/log.h"

namespace vorrel {

struct Migration;  // vorrel/migration.h

// Code migrations by version.
using MigrationRegistry = std::map<int64_t, std::shared_ptr<Migration>>;

// The file tree migration files are read from; an osFS.
extern std::shared_ptr<platform::fs::FS> baseFS;
// Where the engine reports; a stdLogger.
extern std::shared_ptr<Logger> log;
// The version table's name: "vorrel_db_version".
extern std::string tableName;
// Verbose lines and the parser's debug output; false.
extern bool verbose;
// Verbose lines without their grey colour; false.
extern bool noColor;
// The exclusive lower bound of an up run's versions; 0.
extern int64_t minVersion;
// The target of Up: the largest int64_t.
extern int64_t maxVersion;
// The registered code migrations; empty.
extern MigrationRegistry registeredCodeMigrations;
// A line starting with "--" and the line ends after it. Both patterns match
// bytes: a line is matched whether or not it is valid UTF-8.
extern const re2::RE2 matchSQLComments;
// An empty line and the line ends after it.
extern const re2::RE2 matchEmptyEOL;
// The version store; the PostgreSQL store.
extern std::shared_ptr<legacystore::Store> store;

// "no migration files found" and "no next version found", returned as these
// very values: compare with == or platform::Is.
extern const platform::Error ErrNoMigrationFiles;
extern const platform::Error ErrNoNextVersion;

}  // namespace vorrel
