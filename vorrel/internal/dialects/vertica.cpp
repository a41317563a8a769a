/*
 * Keeps one constant Vertica builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/vertica.h"

namespace vorrel::dialects {

namespace {
constinit const vertica kInstance;
}  // namespace

const database::dialect::Querier& NewVertica() { return kInstance; }

}  // namespace vorrel::dialects
