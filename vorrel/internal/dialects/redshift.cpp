/*
 * Keeps one constant Redshift builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/redshift.h"

namespace vorrel::dialects {

namespace {
constinit const redshift kInstance;
}  // namespace

const database::dialect::Querier& NewRedshift() { return kInstance; }

}  // namespace vorrel::dialects
