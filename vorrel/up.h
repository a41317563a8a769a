// The up run: brings a database up to date with the migrations of one
// directory of the engine's file tree.
//
//   discovery -> version table check -> refusal on missing older migrations
//   -> each pending migration in ascending order, each committed on its own
//   -> one closing line through the engine's logger
//
// The run stops at the first failure and returns it unchanged; migrations
// applied before it stay applied and recorded, so the next run resumes.
// Nothing coordinates two processes migrating one database.
//
//   vorrel::Up(db, "migrations");
//   vorrel::Up(db, "migrations", vorrel::WithAllowMissing());
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/sql.h"
#include "vorrel/migration.h"

namespace vorrel {

struct options {
  // Apply migrations missing below the table's largest version, first,
  // instead of refusing the run.
  bool allowMissing = false;
  // Apply at most one migration.
  bool applyUpByOne = false;
  // Apply every found migration without using the version table.
  bool noVersioning = false;
};

using OptionsFunc = std::function<void(options&)>;

OptionsFunc WithAllowMissing();
OptionsFunc WithApplyUpByOne();
OptionsFunc WithNoVersioning();

// Up to the newest version, with a background context.
platform::Error Up(platform::sql::DatabaseHandle& db, std::string_view dir,
                   std::initializer_list<OptionsFunc> opts = {});
platform::Error UpContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                          std::string_view dir, std::initializer_list<OptionsFunc> opts = {});
// Up to and including `version`.
platform::Error UpToContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                            std::string_view dir, int64_t version,
                            std::initializer_list<OptionsFunc> opts = {});

// The same with the options in a list, for callers that build them at run time.
platform::Error UpToContext(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                            std::string_view dir, int64_t version,
                            const std::vector<OptionsFunc>& opts);

namespace detail {

// Applies `migrations` up to `version` without the version table.
platform::Error upToNoVersioning(const platform::Context& ctx, platform::sql::DatabaseHandle& db,
                                 const Migrations& migrations, int64_t version);

}  // namespace detail
}  // namespace vorrel
