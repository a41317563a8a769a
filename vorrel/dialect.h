// Changing the engine's settings before a run.
#pragma once

#include <memory>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/fs/fs.h"
#include "vorrel/log.h"

namespace vorrel {

// Selects the SQL dialect by name, case-sensitive and untrimmed, and installs
// its store: "clickhouse"; "mssql", "azuresql", "sqlserver"; "mysql";
// "postgres" and the PostgreSQL driver's name "libpq"; "redshift"; "spanner";
// "sqlite3", "sqlite"; "starrocks"; "tidb"; "turso"; "vertica"; "ydb".
// Any other name: "%q: unknown dialect", and the store stays.
platform::Error SetDialect(std::string_view s);

// Installs `l` as the engine's logger; a null logger changes nothing.
void SetLogger(std::shared_ptr<Logger> l);

// Installs `fsys` as the tree migration files are read from; a null tree
// changes nothing.
void SetBaseFS(std::shared_ptr<platform::fs::FS> fsys);

}  // namespace vorrel
