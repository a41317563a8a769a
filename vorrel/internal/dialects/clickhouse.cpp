/*
 * Keeps one constant ClickHouse builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/clickhouse.h"

namespace vorrel::dialects {

namespace {
constinit const clickhouse kInstance;
}  // namespace

const database::dialect::Querier& NewClickhouse() { return kInstance; }

}  // namespace vorrel::dialects
