/*
 * Keeps one constant SQL Server builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/sqlserver.h"

namespace vorrel::dialects {

namespace {
constinit const sqlserver kInstance;
}  // namespace

const database::dialect::Querier& NewSqlserver() { return kInstance; }

}  // namespace vorrel::dialects
