// Shared by the process tests of the api binary: where it is, the
// environment of its settings, and running it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/loopback.h"
#include "platform/testing/pgtest.h"
#include "platform/testing/process.h"

namespace ambrel::apitest {

inline const std::string kApi = AMBREL_API_BINARY;

namespace detail {

inline std::map<std::string, std::string> ApiEnv(const std::string& user,
                                                 const std::string& password, const std::string& db,
                                                 const std::string& port, const std::string& host,
                                                 const std::string& app_env) {
  std::map<std::string, std::string> env = {{"DB_USERNAME", user},
                                            {"DB_PASSWORD", password},
                                            {"DB_NAME", db},
                                            {"DB_PORT", port},
                                            {"DB_HOST", host}};
  if (!app_env.empty()) env["APP_ENV"] = app_env;
  return env;
}

}  // namespace detail

// The database settings api reads, as its environment: DB_USERNAME,
// DB_PASSWORD, DB_NAME, DB_PORT and DB_HOST, and APP_ENV when `app_env` is
// not empty.
//
// Settings: made-up ones (user ambrel_user, password s3cretPW, database
// ambrel_db on 127.0.0.1) with `port` as given, a number or not, for the
// roads that end before any server answers.
inline std::map<std::string, std::string> Settings(const std::string& port,
                                                   const std::string& app_env) {
  return detail::ApiEnv("ambrel_user", "s3cretPW", "ambrel_db", port, "127.0.0.1", app_env);
}

// EnvFor: the database `db` on the server `pg`, as its user.
inline std::map<std::string, std::string> EnvFor(const platform::testkit::PgServer& pg,
                                                 const std::string& db,
                                                 const std::string& app_env = "") {
  return detail::ApiEnv(pg.user, pg.password, db, std::to_string(pg.port), pg.host, app_env);
}

using platform::testkit::Lines;

inline platform::testkit::RunResult RunApi(const std::map<std::string, std::string>& env,
                                           const platform::testkit::TempDir& dir) {
  return platform::testkit::RunProgram(kApi, {}, env, dir.path(), std::chrono::seconds(30));
}

}  // namespace ambrel::apitest
