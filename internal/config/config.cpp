/*
 * Turns environment variables into one settings value. Load passes the five database variables
 * through getEnv, which yields only non-empty text, so the URL is never formatted with a part
 * missing; the run mode is read directly because it has a fallback.
 */
#include "internal/config/config.h"

#include <cstdlib>

#include "platform/format/format.h"
#include "platform/plainlog/plainlog.h"

namespace ambrel::config {
namespace detail {

std::string getEnv(const char* key) {
  const char* value = std::getenv(key);
  // The null test comes first because the second one reads through the pointer.
  if (value == nullptr || *value == '\0') {
    platform::plainlog::Fatalf(
        "The env variable %v is not defined and the applciation can not operate without\n", key);
  }
  return value;
}

}  // namespace detail

Config Load() {
  const std::string username = detail::getEnv("DB_USERNAME");
  const std::string password = detail::getEnv("DB_PASSWORD");
  const std::string name = detail::getEnv("DB_NAME");
  const std::string port = detail::getEnv("DB_PORT");
  const std::string host = detail::getEnv("DB_HOST");

  Config cfg;
  cfg.DbUrl = platform::Sprintf("postgres://%v:%v@%v:%v/%v?sslmode=disable", username, password,
                                host, port, name);
  const char* mode = std::getenv("APP_ENV");
  cfg.AppEnv = mode != nullptr && *mode != '\0' ? mode : "development";
  return cfg;
}

}  // namespace ambrel::config
