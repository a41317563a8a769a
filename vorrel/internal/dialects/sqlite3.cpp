/*
 * Keeps one constant SQLite builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/sqlite3.h"

namespace vorrel::dialects {

namespace {
constinit const sqlite3 kInstance;
}  // namespace

const database::dialect::Querier& NewSqlite3() { return kInstance; }

}  // namespace vorrel::dialects
