/*
 * Keeps one constant Turso builder and lends it out by reference.
 */
#include "vorrel/internal/dialects/turso.h"

namespace vorrel::dialects {

namespace {
constinit const turso kInstance;
}  // namespace

const database::dialect::Querier& NewTurso() { return kInstance; }

}  // namespace vorrel::dialects
