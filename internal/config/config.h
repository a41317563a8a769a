// The service's settings, read from the process environment.
//
//   config::Config cfg = config::Load();  // ends the process if one is missing
//
// Thread-safety: Load reads the environment; call it from one thread at start.
#pragma once

#include <string>

namespace ambrel::config {

struct Config {
  // The run mode: APP_ENV, or "development" when that is unset or empty.
  std::string AppEnv;
  // postgres://DB_USERNAME:DB_PASSWORD@DB_HOST:DB_PORT/DB_NAME?sslmode=disable,
  // each value inserted as it stands.
  std::string DbUrl;
};

// Reads DB_USERNAME, DB_PASSWORD, DB_NAME, DB_PORT and DB_HOST in that order;
// the first one that is unset or empty ends the process with status 1 and one
// plain-logger line naming it.
Config Load();

namespace detail {
// The value of `key` when it is at least one character long; otherwise the
// fatal line and the end of the process.
std::string getEnv(const char* key);
}  // namespace detail

}  // namespace ambrel::config
