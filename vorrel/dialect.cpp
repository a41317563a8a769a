/*
 * Writes the engine's settings: a dialect name becomes a store, and a logger or file tree is
 * swapped in. The setters change the object that settings() returns, the same one
 * CollectMigrations takes its file tree from, so a later discovery sees the new tree.
 */
#include "vorrel/dialect.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/sql.h"
#include "vorrel/database/dialects.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/migrate.h"

namespace vorrel {

namespace {

using platform::sql::kPostgresDriverName;

// Aliases are extra rows: "azuresql" and "sqlserver" both give DialectMSSQL. SetDialect scans from
// the top and stops at the first equal name.
constexpr std::pair<std::string_view, database::Dialect> kDialectNames[] = {
    {"clickhouse", database::DialectClickHouse},
    {"mssql", database::DialectMSSQL},
    {"azuresql", database::DialectMSSQL},
    {"sqlserver", database::DialectMSSQL},
    {"mysql", database::DialectMySQL},
    {"postgres", database::DialectPostgres},
    {kPostgresDriverName, database::DialectPostgres},
    {"redshift", database::DialectRedshift},
    {"spanner", database::DialectSpanner},
    {"sqlite3", database::DialectSQLite3},
    {"sqlite", database::DialectSQLite3},
    {"starrocks", database::DialectStarrocks},
    {"tidb", database::DialectTiDB},
    {"turso", database::DialectTurso},
    {"vertica", database::DialectVertica},
    {"ydb", database::DialectYdB},
};

}  // namespace

platform::Error SetDialect(std::string_view s) {
  for (const auto& [name, d] : kDialectNames) {
    if (name != s) continue;
    auto made = legacystore::NewStore(d);
    // Returning here, before the assignment, keeps the previous store when the new one cannot be
    // built.
    if (!made.ok()) return made.error();
    settings().store = std::move(made.value());
    return platform::Error();
  }
  return platform::Errorf("%q: unknown dialect", s);
}

void SetLogger(std::shared_ptr<Logger> l) {
  if (l) settings().log = std::move(l);
}

void SetBaseFS(std::shared_ptr<platform::fs::FS> fsys) {
  if (fsys) settings().baseFS = std::move(fsys);
}

}  // namespace vorrel
