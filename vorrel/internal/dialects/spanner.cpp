/*
 * Keeps one constant Spanner builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/spanner.h"

namespace vorrel::dialects {

namespace {
constinit const spanner kInstance;
}  // namespace

const database::dialect::Querier& NewSpanner() { return kInstance; }

}  // namespace vorrel::dialects
