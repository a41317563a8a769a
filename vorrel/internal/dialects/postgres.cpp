/*
 * Keeps one constant postgres builder and returns it as a QuerierExtender.
 */
#include "vorrel/internal/dialects/postgres.h"

namespace vorrel::dialects {

namespace {
constinit const postgres kInstance;
}  // namespace

const database::dialect::QuerierExtender& NewPostgres() { return kInstance; }

}  // namespace vorrel::dialects
