/*
 * Applies pending migrations to a database. The public functions all end in upTo, which reads the
 * options, collects the migrations found and then takes one of two ways. Without versioning it
 * hands the list to upToNoVersioning; otherwise it compares the list with the version table, works
 * out what to apply and runs it in order. The engine's settings supply the lower bound, the
 * default upper bound and the logger.
 */
#include "vorrel/up.h"

#include <unordered_set>

#include "platform/errors/errors.h"
#include "vorrel/discovery.h"
#include "vorrel/migrate.h"
#include "vorrel/version_table.h"

namespace vorrel {

using platform::Error;

OptionsFunc WithAllowMissing() {
  return [](options& o) { o.allowMissing = true; };
}
OptionsFunc WithApplyUpByOne() {
  return [](options& o) { o.applyUpByOne = true; };
}
OptionsFunc WithNoVersioning() {
  return [](options& o) { o.noVersioning = true; };
}

namespace detail {

// Needs the list in ascending order, as it stops at the first version above the limit. If nothing
// is applied, the closing line reports version 0.
Error upToNoVersioning(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                       const Migrations& migrations, int64_t version) {
  int64_t finalVersion = 0;
  for (const auto& m : migrations) {
    if (m->Version > version) break;
    // A copy, so that a registered record keeps writing its row in later runs.
    Migration unversioned = *m;
    unversioned.noVersioning = true;
    if (Error err = unversioned.UpContext(ctx, db)) return err;
    finalVersion = m->Version;
  }
  settings().log->Printf("vorrel: up to current file version: %d", finalVersion);
  return {};
}

}  // namespace detail

namespace {

// Puts each missing migration on a line of its own, indented by a tab; the first gets its line
// break from the format below.
Error missingError(const Migrations& missing, int64_t dbMaxVersion) {
  std::string list;
  for (size_t i = 0; i < missing.size(); i++) {
    if (i > 0) list += "\n\t";
    list += platform::Sprintf("version %d: %s", missing[i]->Version, missing[i]->Source);
  }
  return platform::New(
      platform::Sprintf("error: found %d missing migrations before current version %d:\n\t%s",
                        missing.size(), dbMaxVersion, list));
}

// A template so that an initializer list and a vector of options share one body.
template <typename Opts>
Error upTo(const platform::Context& ctx, platform::sql::DatabaseHandle& db, std::string_view dir,
           int64_t version, const Opts& opts) {
  options option;
  for (const OptionsFunc& f : opts) f(option);

  const Settings& set = settings();
  auto found = CollectMigrations(dir, set.minVersion, version);
  if (!found.ok()) return found.error();
  const Migrations& foundMigrations = found.value();

  if (option.noVersioning) {
    int64_t target = version;
    // The lowest version found becomes the limit: with 1, 2 and 3 the loop applies 1 and stops at
    // 2. As no version is looked up, the next such run starts at 1 again.
    if (option.applyUpByOne) target = foundMigrations.front()->Version;
    return detail::upToNoVersioning(ctx, db, foundMigrations, target);
  }

  if (auto ensured = EnsureDBVersionContext(ctx, db); !ensured.ok()) return ensured.error();

  auto listed = detail::listAllDBVersions(ctx, db);
  if (!listed.ok()) return listed.error();
  const Migrations& dbMigrations = listed.value();
  if (dbMigrations.empty()) return ErrNoNextVersion();
  const int64_t dbMaxVersion = dbMigrations.back()->Version;

  std::unordered_set<int64_t> recorded;
  recorded.reserve(dbMigrations.size());
  for (const auto& m : dbMigrations) recorded.insert(m->Version);

  Migrations missing = detail::findMissingMigrations(dbMigrations, foundMigrations, dbMaxVersion);
  // Refuses before any migration has run, so the database's own tables are left as they were.
  if (!missing.empty() && !option.allowMissing) return missingError(missing, dbMaxVersion);

  Migrations toApply;
  // Missing ones go first to keep ascending order. With 1, 2 and 5 recorded and 1 to 6 found, 3
  // and 4 are taken here and the loop adds 6; it passes over 3 and 4 because they are below 5.
  if (option.allowMissing) toApply = std::move(missing);
  for (const auto& m : foundMigrations) {
    if (recorded.count(m->Version)) continue;
    if (m->Version > dbMaxVersion && m->Version <= version) toApply.push_back(m);
  }

  int64_t current = 0;
  for (const auto& m : toApply) {
    if (Error err = m->UpContext(ctx, db)) return err;
    if (option.applyUpByOne) return {};
    current = m->Version;
  }

  if (!toApply.empty()) {
    set.log->Printf("vorrel: successfully migrated database to version: %d", current);
  } else {
    auto now = GetDBVersionContext(ctx, db);
    if (!now.ok()) return now.error();
    set.log->Printf("vorrel: no migrations to run. current version: %d", now.value());
  }
  // Reached in this mode only when nothing was pending, so a caller can repeat single steps until
  // this error appears.
  if (option.applyUpByOne) return ErrNoNextVersion();
  return {};
}

}  // namespace

Error UpToContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                  std::string_view dir, int64_t version, std::initializer_list<OptionsFunc> opts) {
  return upTo(ctx, db, dir, version, opts);
}

Error UpToContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                  std::string_view dir, int64_t version, const std::vector<OptionsFunc>& opts) {
  return upTo(ctx, db, dir, version, opts);
}

Error UpContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                std::string_view dir, std::initializer_list<OptionsFunc> opts) {
  return upTo(ctx, db, dir, settings().maxVersion, opts);
}

Error Up(platform::sql::DatabaseHandle& db, std::string_view dir,
         std::initializer_list<OptionsFunc> opts) {
  return upTo(platform::Context::Background(), db, dir, settings().maxVersion, opts);
}

}  // namespace vorrel
