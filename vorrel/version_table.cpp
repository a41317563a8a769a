#include "vorrel/version_table.h"

#include <algorithm>
#include <unordered_set>

#include "platform/errors/errors.h"
#include "vorrel/migrate.h"

namespace vorrel {

using platform::Error;
using platform::Result;

Result<int64_t> EnsureDBVersionContext(const platform::Context& ctx,
                                       platform::sql::DatabaseHandle& db) {
  auto rows = store->ListMigrations(ctx, db, tableName);
  if (!rows.ok()) {
    if (Error err = detail::createVersionTable(ctx, db)) return platform::Join(rows.error(), err);
    return int64_t{0};
  }
  // Versions first met on a row marked not applied: such a row hides every
  // older row of its version.
  std::unordered_set<int64_t> skipped;
  for (const auto& row : rows.value()) {
    if (skipped.count(row.VersionID)) continue;
    if (row.IsApplied) return row.VersionID;
    skipped.insert(row.VersionID);
  }
  return ErrNoNextVersion;
}

Result<int64_t> GetDBVersionContext(const platform::Context& ctx,
                                    platform::sql::DatabaseHandle& db) {
  return EnsureDBVersionContext(ctx, db);
}

namespace detail {

Error createVersionTable(const platform::Context& ctx, platform::sql::DatabaseHandle& db) {
  auto begun = db.BeginTx(ctx);
  if (!begun.ok()) return begun.error();
  platform::sql::Transaction& tx = *begun.value();
  if (Error err = store->CreateVersionTable(ctx, tx, tableName)) {
    tx.Rollback().IgnoreError();  // the failure that led here is the one to report
    return err;
  }
  if (Error err = store->InsertVersion(ctx, tx, tableName, 0)) {
    tx.Rollback().IgnoreError();  // the failure that led here is the one to report
    return err;
  }
  return tx.Commit();
}

Result<Migrations> listAllDBVersions(const platform::Context& ctx,
                                     platform::sql::DatabaseHandle& db) {
  auto rows = store->ListMigrations(ctx, db, tableName);
  if (!rows.ok()) return rows.error();
  Migrations all;
  all.reserve(rows.value().size());
  for (const auto& row : rows.value()) {
    auto m = std::make_shared<Migration>();
    m->Version = row.VersionID;
    all.push_back(std::move(m));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->Version < b->Version; });
  return all;
}

Migrations findMissingMigrations(const Migrations& knownMigrations,
                                 const Migrations& newMigrations, int64_t dbMaxVersion) {
  std::unordered_set<int64_t> known;
  known.reserve(knownMigrations.size());
  for (const auto& m : knownMigrations) known.insert(m->Version);
  Migrations missing;
  for (const auto& m : newMigrations) {
    if (!known.count(m->Version) && m->Version < dbMaxVersion) missing.push_back(m);
  }
  std::stable_sort(missing.begin(), missing.end(),
                   [](const auto& a, const auto& b) { return a->Version < b->Version; });
  return missing;
}

}  // namespace detail
}  // namespace vorrel
