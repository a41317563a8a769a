/*
 * Keeps one constant MySQL builder, seen by callers as a QuerierExtender.
 */
#include "vorrel/internal/dialects/mysql.h"

namespace vorrel::dialects {

namespace {
constinit const mysql kInstance;
}  // namespace

const database::dialect::QuerierExtender& NewMysql() { return kInstance; }

}  // namespace vorrel::dialects
