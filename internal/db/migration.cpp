/*
 * Runs the schema migrations over a database handle of its own, which is closed when the function
 * returns. The logger, file tree and dialect are set before the up operation, since they are
 * engine-wide settings and not arguments of the call.
 */
#include "internal/db/migration.h"

#include <memory>

#include "internal/logger/vorrel_logger.h"
#include "migrations/migrations.h"
#include "platform/cleanup/cleanup.h"
#include "platform/plainlog/plainlog.h"
#include "platform/sql/sql.h"
#include "vorrel/dialect.h"
#include "vorrel/up.h"

namespace ambrel::db {

void RunMigrations(const std::string& dbURL, const logger::ServiceLogger& zLog) {
  auto opened = platform::sql::DatabaseHandle::Open(platform::sql::kPostgresDriverName, dbURL);
  if (!opened.ok()) {
    platform::plainlog::Fatalf("open db for migrations: %v", opened.error());
  }
  // The value may be taken only after the check above has ruled out an error.
  std::shared_ptr<platform::sql::DatabaseHandle> db = std::move(opened).value();
  // Its error is of no use here.
  platform::Cleanup close_db([&db = *db] { db.Close().IgnoreError(); });

  // The adapter and the tree stay installed in the engine after this step.
  vorrel::SetLogger(std::make_shared<logger::VorrelLogger>(zLog));
  // The empty deleter keeps the shared pointer from deleting an object it does not own.
  vorrel::SetBaseFS(std::shared_ptr<platform::fs::FS>(&migrations::FS, [](platform::fs::FS*) {}));

  if (platform::Error err = vorrel::SetDialect("postgres")) {
    platform::plainlog::Fatalf("set vorrel dialect: %v", err);
  }
  if (platform::Error err = vorrel::Up(*db, ".")) {
    platform::plainlog::Fatalf("run vorrel up: %v", err);
  }
}

}  // namespace ambrel::db
