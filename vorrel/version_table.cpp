/*
 * Answers version questions from the rows that the active store lists, with nothing cached between
 * calls. The current version comes from a single pass over those rows that stops at the first one
 * that counts, so it relies on the store listing the newest first. A failed listing leads to table
 * creation, whose seed row makes 0 the starting version. The detail helpers instead work on whole
 * lists and sort them by version.
 */
#include "vorrel/version_table.h"

#include <algorithm>
#include <unordered_set>

#include "platform/errors/errors.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/migrate.h"
#include "vorrel/migration_internal.h"

namespace vorrel {

using platform::Error;
using platform::Result;

Result<int64_t> EnsureDBVersionContext(const platform::Context& ctx,
                                       platform::sql::DatabaseHandle& db) {
  const Settings& set = settings();
  auto rows = set.store->ListMigrations(ctx, db, set.tableName);
  if (!rows.ok()) {
    if (Error err = detail::createVersionTable(ctx, db)) return platform::Join(rows.error(), err);
    return int64_t{0};
  }
  // Versions first met on a row marked not applied: such a row hides every
  // older row of its version.
  std::unordered_set<int64_t> skipped;
  // With rows (3, not applied), (3, applied), (2, applied) the first puts 3 in the set, the second
  // is passed over and the answer is 2.
  for (const auto& row : rows.value()) {
    if (skipped.count(row.VersionID)) continue;
    if (row.IsApplied) return row.VersionID;
    skipped.insert(row.VersionID);
  }
  // An existing table without rows also ends here, not at 0.
  return ErrNoNextVersion();
}

Result<int64_t> GetDBVersionContext(const platform::Context& ctx,
                                    platform::sql::DatabaseHandle& db) {
  return EnsureDBVersionContext(ctx, db);
}

namespace detail {

Error createVersionTable(const platform::Context& ctx, platform::sql::DatabaseHandle& db) {
  // Creation and seed row belong together: a table left empty would list without error, so this
  // function would not run again to add the row.
  return inTransaction(ctx, db, {}, [&](platform::sql::Transaction& tx) {
    const Settings& set = settings();
    if (Error err = set.store->CreateVersionTable(ctx, tx, set.tableName)) return err;
    return set.store->InsertVersion(ctx, tx, set.tableName, 0);
  });
}

Result<Migrations> listAllDBVersions(const platform::Context& ctx,
                                     platform::sql::DatabaseHandle& db) {
  const Settings& set = settings();
  auto rows = set.store->ListMigrations(ctx, db, set.tableName);
  if (!rows.ok()) return rows.error();
  Migrations all;
  all.reserve(rows.value().size());
  // A version recorded several times yields as many entries.
  for (const auto& row : rows.value()) {
    auto m = std::make_shared<Migration>();
    m->Version = row.VersionID;
    all.push_back(std::move(m));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->Version < b->Version; });
  return all;
}

Migrations findMissingMigrations(const Migrations& knownMigrations, const Migrations& newMigrations,
                                 int64_t dbMaxVersion) {
  std::unordered_set<int64_t> known;
  known.reserve(knownMigrations.size());
  for (const auto& m : knownMigrations) known.insert(m->Version);
  Migrations missing;
  for (const auto& m : newMigrations) {
    // Known {1, 3}, new {1, 2, 3, 4} and a maximum of 3 give only 2; 4 lies above the maximum, so
    // it is not missing.
    if (!known.count(m->Version) && m->Version < dbMaxVersion) missing.push_back(m);
  }
  std::stable_sort(missing.begin(), missing.end(),
                   [](const auto& a, const auto& b) { return a->Version < b->Version; });
  return missing;
}

}  // namespace detail
}  // namespace vorrel
