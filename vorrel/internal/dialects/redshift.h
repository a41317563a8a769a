// Query builder for Amazon Redshift.
#pragma once

#include "vorrel/internal/dialects/builder.h"

namespace vorrel::dialects {

// Parameters are numbered, $1 for the version and $2 for is_applied, so callers bind them in that
// order.
class redshift final : public detail::Builder<redshift> {
 public:
  // identity(1, 1) makes the database fill id, which is why the insert leaves it out. Redshift
  // does not enforce the primary key; it only informs the planner.
  static constexpr detail::Template kCreateTable =
      "CREATE TABLE %s (\n"
      "\t\tid integer NOT NULL identity(1, 1),\n"
      "\t\tversion_id bigint NOT NULL,\n"
      "\t\tis_applied boolean NOT NULL,\n"
      "\t\ttstamp timestamp NULL default sysdate,\n"
      "\t\tPRIMARY KEY(id)\n"
      "\t)";
  static constexpr detail::Template kDeleteVersion = "DELETE FROM %s WHERE version_id=$1";
  // On an empty table MAX gives one row holding NULL, not an empty result.
  static constexpr detail::Template kGetLatestVersion = "SELECT MAX(version_id) FROM %s";
  static constexpr detail::Template kGetMigrationByVersion =
      "SELECT is_applied, tstamp FROM %s WHERE version_id=$1 ORDER BY id DESC LIMIT 1";
  static constexpr detail::Template kInsertVersion =
      "INSERT INTO %s (version_id, is_applied) VALUES ($1, $2)";
  static constexpr detail::Template kListMigrations =
      "SELECT version_id, is_applied from %s ORDER BY id DESC";
};

const database::dialect::Querier& NewRedshift();

}  // namespace vorrel::dialects
