// What the version table holds: its creation on first use with the row
// (0, applied), the current version, every recorded version, and the found
// migrations that the table lacks below its largest version.
//
// Every call reads the table anew through the active store.
#pragma once

#include <cstdint>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/sql.h"
#include "vorrel/migration.h"

namespace vorrel {

// Makes sure the version table exists and gives the current version: that of
// the newest applied row that no newer row of its version marks as not
// applied. When listing fails the table is created with the row (0, applied)
// and 0 is the answer. No such row: ErrNoNextVersion. A failed creation gives
// the list error and the creation error joined ("list; create").
platform::Result<int64_t> EnsureDBVersionContext(const platform::Context& ctx,
                                                 platform::sql::DatabaseHandle& db);

// EnsureDBVersionContext under the name callers use for reading: it too
// creates the table when listing fails, and gives the same version or the same
// error.
platform::Result<int64_t> GetDBVersionContext(const platform::Context& ctx,
                                              platform::sql::DatabaseHandle& db);

namespace detail {

// Creates the table and writes the row (0, applied) in one transaction.
platform::Error createVersionTable(const platform::Context& ctx, platform::sql::DatabaseHandle& db);

// One record per row (only Version set), every row whatever its applied
// flag, sorted stably by version.
platform::Result<Migrations> listAllDBVersions(const platform::Context& ctx,
                                               platform::sql::DatabaseHandle& db);

// The entries of `newMigrations` whose versions `knownMigrations` lacks and
// that lie below `dbMaxVersion`, ascending.
Migrations findMissingMigrations(const Migrations& knownMigrations, const Migrations& newMigrations,
                                 int64_t dbMaxVersion);

}  // namespace detail
}  // namespace vorrel
