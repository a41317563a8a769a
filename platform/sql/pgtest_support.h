// Helpers shared by the integration tests of the pool and the handle.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/testing/env.h"
#include "platform/testing/loopback.h"
#include "platform/testing/pgtest.h"

namespace platform::sql::testsupport {

using platform::testkit::PgServer;

// A listening socket on 127.0.0.1 that nobody ever answers, a port nothing
// listens on, and an environment guard: platform/testing's own.
using SilentListener = platform::testkit::LoopbackListener;
using platform::testkit::ClosedPort;
using platform::testkit::ScopedEnv;

// The number of sessions other than the asking one with this
// application_name.
inline int Sessions(const PgServer& pg, const std::string& app) {
  auto v = platform::testkit::QueryScalar(
      pg, pg.database,
      "select count(*) from pg_stat_activity where pid <> pg_backend_pid() and "
      "application_name = " +
          platform::testkit::QuoteLiteral(app));
  return v ? std::stoi(*v) : -1;
}

// Waits (up to five seconds) for the server to show `want` such sessions;
// backends end a moment after their client has gone.
inline int AwaitSessions(const PgServer& pg, const std::string& app, int want) {
  int n = Sessions(pg, app);
  for (int i = 0; i < 250 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = Sessions(pg, app);
  }
  return n;
}

inline std::string UrlWithPassword(const PgServer& pg, const std::string& password, int port) {
  return "postgres://" + pg.user + ":" + password + "@" + pg.host + ":" + std::to_string(port) +
         "/" + pg.database + "?sslmode=disable";
}

}  // namespace platform::sql::testsupport
