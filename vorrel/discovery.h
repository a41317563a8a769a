// Discovery: the migrations of one directory of a file tree, by version.
//
// The SQL files matching "*.sql" in the directory and the code migrations
// (".cpp" sources in the directory, or registered ones) become one list in
// ascending version order, each entry linked to its neighbours. Nothing is
// read from the files and no database is touched.
//
// Thread-safety: discovery rewrites Previous and Next of the registered
// records it includes, so two discoveries must not run at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"
#include "vorrel/migrate.h"
#include "vorrel/migration.h"

namespace vorrel {

// The migrations of `dirpath` in the engine's file tree and code-migration
// registry whose versions lie in the range (current, target].
platform::Result<Migrations> CollectMigrations(std::string_view dirpath, int64_t current,
                                               int64_t target);

// The version a migration file's name carries: the decimal number before the
// first "_" of its base name, at least 1. The name must end in ".sql" or ".cpp".
platform::Result<int64_t> NumericComponent(std::string_view filename);

namespace detail {

platform::Result<Migrations> collectMigrationsFS(platform::fs::FS& fsys, std::string_view dirpath,
                                                 int64_t current, int64_t target,
                                                 const MigrationRegistry* registered);

platform::Result<Migrations> collectCodeMigrations(platform::fs::FS& fsys, std::string_view dirpath,
                                                   const MigrationRegistry* registered,
                                                   int64_t current, int64_t target);

// Whether `v` lies in the range: (current, target] when target is above
// current, (target, current] when below, nothing when equal.
bool versionFilter(int64_t v, int64_t current, int64_t target);

// Sorts `migrations` by version, refuses two entries of one version and links
// Previous and Next. Returns the same list.
platform::Result<Migrations> sortAndConnectMigrations(Migrations migrations);

// A signed decimal 64-bit integer: an optional sign and one or more digits.
// Fails with "ParseInt: parsing \"x\": invalid syntax" or "... value out of
// range", wrapping errSyntax() or errRange().
platform::Result<int64_t> parseInt64(std::string_view s);
const platform::Error& errSyntax();
const platform::Error& errRange();

// Information on a path and the paths that match a pattern, through what the
// tree offers: its own Stat and Glob, or Open and its directory listing.
platform::Error statPath(platform::fs::FS& fsys, std::string_view name);
platform::Result<std::vector<std::string>> globPaths(platform::fs::FS& fsys,
                                                     std::string_view pattern);

}  // namespace detail
}  // namespace vorrel
