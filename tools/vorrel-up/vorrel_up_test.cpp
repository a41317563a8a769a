// The driver as a process: status, and what it writes on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/testing/pgtest.h"
#include "platform/testing/process.h"

namespace {

using platform::testkit::RunProgram;

TEST(VorrelUp, AppliesThenReportsNothingToDoThenFailsOnOneLine) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  platform::testkit::TestDatabase db(*pg, "vorrel_up");
  platform::testkit::TempDir dir;
  dir.Write("m/1_a.sql", "-- +vorrel Up\nCREATE TABLE a (id int);\n");
  const std::map<std::string, std::string> env = {{"VORREL_DB_URL", db.url()}};
  const auto timeout = std::chrono::seconds(60);
  // Each line without its date and time, which must be there.
  auto undated = [](const std::string& err) {
    static const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*\n))");
    std::string out;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kLine);
         it != std::sregex_iterator(); ++it) {
      out += (*it)[1];
    }
    return out;
  };

  auto first = RunProgram(VORREL_UP_PATH, {"m"}, env, dir.path(), timeout);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(std::regex_search(first.err, std::regex(R"(OK   1_a\.sql \(.+\)\n)"))) << first.err;
  EXPECT_NE(first.err.find("vorrel: successfully migrated database to version: 1\n"),
            std::string::npos);

  auto second = RunProgram(VORREL_UP_PATH, {"--by-one", "m"}, env, dir.path(), timeout);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(undated(second.err),
            "vorrel: no migrations to run. current version: 1\nno next version found\n");

  auto missing = RunProgram(VORREL_UP_PATH, {"nope"}, env, dir.path(), timeout);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(undated(missing.err), "nope directory does not exist\n");
  EXPECT_EQ(missing.out, "");

  auto no_url = RunProgram(VORREL_UP_PATH, {"m"}, {}, dir.path(), timeout);
  EXPECT_EQ(no_url.exit_code, 1);
  EXPECT_EQ(undated(no_url.err), "VORREL_DB_URL is not set\n");
}

// The server's notices (here: a table that already exists) stay off standard
// error; only the engine's own lines are there.
TEST(VorrelUp, ServerNoticesAreNotPrinted) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  platform::testkit::TestDatabase db(*pg, "vorrel_up_notice");
  platform::testkit::TempDir dir;
  dir.Write("m/1_a.sql",
            "-- +vorrel Up\nCREATE TABLE IF NOT EXISTS a (id int);\n"
            "CREATE TABLE IF NOT EXISTS a (id int);\nDROP TABLE IF EXISTS nothing_here;\n");
  dir.Write("m/2_b.sql",
            "-- +vorrel NO TRANSACTION\n-- +vorrel Up\nDROP INDEX IF EXISTS nothing_here;\n");
  auto r = RunProgram(VORREL_UP_PATH, {"m"}, {{"VORREL_DB_URL", db.url()}}, dir.path(),
                      std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("NOTICE"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

// The rows that a migration's statements return are thrown away as they
// come, so a result far larger than the process may hold still goes through:
// here about 700 MiB of rows, the second half from the second command of one
// text, under a 256 MiB limit on the address space.
TEST(VorrelUp, RowsThatAMigrationReturnsAreNotHeld) {
#if defined(__SANITIZE_ADDRESS__)  // the ASAN build
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  platform::testkit::TempDir dir;
  platform::testkit::TestDatabase db(*pg, "vorrel_up_rows");
  dir.Write("m/1_rows.sql",
            "-- +vorrel Up\n"
            "SELECT g, repeat('x', 1000) FROM generate_series(1, 400000) g;\n"
            "SELECT 1; SELECT repeat('y', 1000) FROM generate_series(1, 300000);\n");
  auto r =
      RunProgram("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", VORREL_UP_PATH, "m"},
                 {{"VORREL_DB_URL", db.url()}}, dir.path(), std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(OK   1_rows\.sql \(.+\)\n)"))) << r.err;
}

}  // namespace
