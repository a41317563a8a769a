// Process tests of the api binary against the PostgreSQL 18 of the test run.
#include <gtest/gtest.h>

#include <string>

#include "cmd/api/api_test_support.h"
#include "platform/testing/pgtest.h"

namespace ambrel::apitest {
namespace {

using platform::testkit::TempDir;

TEST(ApiDb, StartsAgainstARealServer) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  platform::testkit::TestDatabase db(*pg, "api");
  for (const char* mode : {"production", ""}) {
    TempDir dir;
    auto r = RunApi(EnvFor(*pg, db.name(), mode), dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto lines = Lines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    if (*mode) {
      EXPECT_NE(lines[0].find("\"level\":\"info\","), std::string::npos) << r.err;
      EXPECT_NE(lines[0].find("\"msg\":\"Starting ambrel\"}"), std::string::npos) << r.err;
      EXPECT_NE(lines[1].find("\"msg\":\"successfully connected to database\"}"), std::string::npos)
          << r.err;
    } else {
      EXPECT_NE(lines[0].find("\tINFO\tapi/main.cpp:"), std::string::npos) << r.err;
      EXPECT_NE(lines[0].find("\tStarting ambrel"), std::string::npos) << r.err;
      EXPECT_NE(lines[1].find("\tsuccessfully connected to database"), std::string::npos) << r.err;
    }
    if (!pg->password.empty()) {
      EXPECT_EQ(r.err.find(pg->password), std::string::npos) << r.err;
    }
  }
}

TEST(ApiDb, WrongPasswordReportedByTheServer) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TempDir dir;
  auto env = EnvFor(*pg, pg->database, "production");
  env["DB_PASSWORD"] = "wrong-Pa55";
  auto r = RunApi(env, dir);
  EXPECT_EQ(r.exit_code, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[1].find("\"msg\":\"ping to db failed "), std::string::npos) << r.err;
  EXPECT_NE(lines[1].find("(SQLSTATE 28P01)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrong-Pa55"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ambrel::apitest
