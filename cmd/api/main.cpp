// The api command: the service's start-up. Reads the settings, sets up
// logging, makes sure the database answers within five seconds, brings the
// schema up to date and releases everything again. Any failure ends the
// process with status 1 and one fatal line; the releases registered so far do
// not run then.
//
// The environment file has been loaded before main (dotenv_init.cpp).
//
// An exception that nothing catches (memory running out, say) is such a
// failure too: one plain fatal line with the exception's text.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "internal/config/config.h"
#include "internal/db/migration.h"
#include "internal/logger/logger.h"
#include "platform/cleanup/cleanup.h"
#include "platform/context/context.h"
#include "platform/plainlog/plainlog.h"
#include "platform/sql/pool.h"

namespace {

std::terminate_handler default_terminate = nullptr;

// Ends the process with status 1 and one plain line with `what`; without the
// line should writing it fail as well.
[[noreturn]] void FatalLine(std::string_view what) noexcept {
  try {
    platform::plainlog::Fatal(what);
  } catch (...) {
  }
  _exit(1);
}

// This program's std::terminate. An exception that no handler catches, on any
// thread, gets here before the stack is unwound (unless it left a noexcept
// function, where the frames below it may already be gone), so no release
// runs, as with every other fatal exit. The plain logger writes the line: the
// service logger may be what threw, possibly holding its stream lock. A
// terminate while an exception is being handled reads as that exception too;
// a terminate with no exception at all is a fault of the program and goes on
// to the default handler.
[[noreturn]] void TerminateOnUncaughtException() noexcept {
  if (std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const std::exception& e) {
      FatalLine(e.what());
    } catch (...) {
      FatalLine("unknown exception");
    }
  }
  if (default_terminate != nullptr) default_terminate();
  std::abort();
}

// Installed before the static initialisers of the program's own code, so that
// it covers them too.
__attribute__((constructor(101))) void InstallTerminateHandler() noexcept {
  default_terminate = std::set_terminate(TerminateOnUncaughtException);
}

}  // namespace

int main() {
  using namespace ambrel;

  const config::Config cfg = config::Load();
  const logger::ServiceLogger log = logger::New(cfg.AppEnv);
  // Releases run when main returns, in reverse order of registration.
  platform::Cleanup flush([&log] { log.Sync().IgnoreError(); });  // at exit, of no use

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
