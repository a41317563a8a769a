/*
 * Keeps one constant StarRocks builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/starrocks.h"

namespace vorrel::dialects {

namespace {
constinit const starrocks kInstance;
}  // namespace

const database::dialect::Querier& NewStarrocks() { return kInstance; }

}  // namespace vorrel::dialects
