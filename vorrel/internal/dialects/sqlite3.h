// Query builder for SQLite 3.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// Not final, because turso derives from it. Builder's Self stays sqlite3 there, so a text
// redeclared in a derived class would not be picked up by the six operations.
class sqlite3 : public detail::Builder<sqlite3> {
 public:
  // AUTOINCREMENT never hands out the id of a deleted row again, so ordering by id keeps meaning
  // newest first after deletes.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "\t\tversion_id INTEGER NOT NULL,\n"
      "\t\tis_applied INTEGER NOT NULL,\n"
      "\t\ttstamp TIMESTAMP DEFAULT (datetime('now'))\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=?";
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=? ORDER BY id DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES (?, ?)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY id DESC";
};

const database::dialect::Querier& NewSqlite3();

}  // namespace vorrel::dialects
