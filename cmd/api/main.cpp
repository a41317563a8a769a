// The api command: the service's start-up. Reads the settings, sets up
// logging, makes sure the database answers within five seconds, brings the
// schema up to date and releases everything again. Any failure ends the
// process with status 1 and one fatal line; the releases registered so far do
// not run then.
//
// The environment file has been loaded before main (dotenv_init.cpp).

#include <chrono>

#include "internal/config/config.h"
#include "internal/db/migration.h"
#include "internal/logger/logger.h"
#include "platform/cleanup/cleanup.h"
#include "platform/context/context.h"
#include "platform/sql/pool.h"

int main() {
  using namespace ambrel;

  const config::Config cfg = config::Load();
  const logger::ServiceLogger log = logger::New(cfg.AppEnv);
  // Releases run when main returns, in reverse order of registration.
  platform::Cleanup flush([&log] { (void)log.Sync(); });

  log.Info("Starting ambrel");

  auto created = platform::sql::ConnectionPool::New(platform::Context::Background(), cfg.DbUrl);
  if (!created.ok()) log.Fatalf("Error creatin the db pool:%v\n", created.error());
  platform::sql::ConnectionPool& pool = *created.value();
  platform::Cleanup close([&pool] { pool.Close(); });

  auto [ctx, cancel] =
      platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
  platform::Cleanup release_deadline([&cancel = cancel] { cancel(); });

  if (platform::Error err = pool.Ping(ctx)) log.Fatalf("ping to db failed %v", err);

  log.Info("successfully connected to database");

  // No deadline bounds the migrations: ctx is not passed on.
  db::RunMigrations(cfg.DbUrl, log);

  return 0;
}
