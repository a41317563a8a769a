// Query builder for Turso, which speaks SQLite's SQL: the sqlite3 builder
// under another name, every text the same.
#pragma once

#include "vorrel/internal/dialects/sqlite3.h"

namespace vorrel::dialects {

class turso final : public sqlite3 {};

const database::dialect::Querier& NewTurso();

}  // namespace vorrel::dialects
