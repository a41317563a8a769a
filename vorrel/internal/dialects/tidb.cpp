/*
 * Keeps one constant TiDB builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/tidb.h"

namespace vorrel::dialects {

namespace {
constinit const Tidb kInstance;
}  // namespace

const database::dialect::Querier& NewTidb() { return kInstance; }

}  // namespace vorrel::dialects
