/*
 * Checks Load against a controlled process environment. The fixture first clears the six
 * variables, then each test fills in the required five and changes just the ones it is about.
 * Success is judged by the finished settings, failure by the exit status and output of a child
 * process.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/env.h"

namespace ambrel::config {
namespace {

constexpr const char* kVars[] = {"DB_USERNAME", "DB_PASSWORD", "DB_NAME",
                                 "DB_PORT",     "DB_HOST",     "APP_ENV"};

class LoadTest : public testing::Test {
 protected:
  // Without this, a variable already set in the shell that runs the tests could change a result.
  void SetUp() override {
    for (const char* v : kVars) env_.Unset(v);
  }
  static void SetAll() {
    setenv("DB_USERNAME", "user", 1);
    // "@", ":" and "/" are URL delimiters, so this password shows whether Load escapes what it
    // inserts.
    setenv("DB_PASSWORD", "p@ss:w/rd", 1);
    setenv("DB_NAME", "ambrel", 1);
    setenv("DB_PORT", "5432", 1);
    setenv("DB_HOST", "db.local", 1);
  }
  // Every variable of kVars goes back as it was.
  platform::testkit::ScopedEnv env_;
};

TEST_F(LoadTest, BuildsTheUrlUnescapedInItsOrder) {
  SetAll();
  Config cfg = Load();
  EXPECT_EQ(cfg.DbUrl, "postgres://user:p@ss:w/rd@db.local:5432/ambrel?sslmode=disable");
  EXPECT_EQ(cfg.AppEnv, "development");
}

TEST_F(LoadTest, RunMode) {
  SetAll();
  // Only null and "" select the fallback; a lone blank, a trailing blank and a capital letter come
  // through untouched.
  struct Case {
    const char* app_env;  // null: unset
    const char* want;
  } cases[] = {{nullptr, "development"},       {"", "development"},
               {"production", "production"},   {"Production", "Production"},
               {"production ", "production "}, {" ", " "}};
  for (const Case& c : cases) {
    if (c.app_env) {
      setenv("APP_ENV", c.app_env, 1);
    } else {
      unsetenv("APP_ENV");
    }
    EXPECT_EQ(Load().AppEnv, c.want) << (c.app_env ? c.app_env : "(unset)");
  }
}

TEST_F(LoadTest, BlanksCountAsPresent) {
  SetAll();
  setenv("DB_HOST", " ", 1);
  EXPECT_EQ(Load().DbUrl, "postgres://user:p@ss:w/rd@ :5432/ambrel?sslmode=disable");
}

// The first missing or empty variable, in reading order, is the one named.
TEST_F(LoadTest, FirstMissingSettingEndsTheProcess) {
  const char* order[] = {"DB_USERNAME", "DB_PASSWORD", "DB_NAME", "DB_PORT", "DB_HOST"};
  for (int missing = 0; missing < 5; ++missing) {
    for (bool empty : {false, true}) {
      // Refills what the previous round unset, so that `missing` is again the first gap.
      SetAll();
      if (empty) {
        setenv(order[missing], "", 1);
      } else {
        unsetenv(order[missing]);
      }
      // Everything after the missing one is unset too: it is not looked at.
      for (int later = missing + 1; later < 5; ++later) unsetenv(order[later]);
      const std::string line =
          std::string("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ") +
          "The env variable " + order[missing] +
          " is not defined and the applciation can not operate without\n$";
      // Load runs in a child process here, so its exit does not stop the loop.
      EXPECT_EXIT(Load(), testing::ExitedWithCode(1), line) << order[missing];
    }
  }
}

}  // namespace
}  // namespace ambrel::config
