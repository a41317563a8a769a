// Canonical SQL dialect names of the engine.
#pragma once

#include <string>
#include <string_view>

namespace vorrel::database {

// A canonical dialect name, such as "postgres"; the argument of NewStore.
using Dialect = std::string_view;

inline constexpr Dialect DialectClickHouse = "clickhouse";
inline constexpr Dialect DialectMSSQL = "mssql";
inline constexpr Dialect DialectMySQL = "mysql";
inline constexpr Dialect DialectPostgres = "postgres";
inline constexpr Dialect DialectRedshift = "redshift";
inline constexpr Dialect DialectSpanner = "spanner";
inline constexpr Dialect DialectSQLite3 = "sqlite3";
inline constexpr Dialect DialectStarrocks = "starrocks";
inline constexpr Dialect DialectTiDB = "tidb";
inline constexpr Dialect DialectTurso = "turso";
inline constexpr Dialect DialectVertica = "vertica";
inline constexpr Dialect DialectYdB = "ydb";

}  // namespace vorrel::database
