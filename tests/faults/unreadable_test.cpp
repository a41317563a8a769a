// Inputs that cannot be read: an environment file that cannot be read is
// passed over in silence, and a migration directory that cannot be listed
// holds no migration. Neither writes anything to the database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/faults/faults_support.h"

namespace ambrel::faults {
namespace {

using platform::testkit::QueryRows;
using platform::testkit::TempDir;
using platform::testkit::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// A temporary directory the unprivileged user may enter.
TempDir OpenTempDir() {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  return dir;
}

// Tries two kinds of unreadable .env, each with and without settings in the process environment.
// The outcome must depend on the environment alone: without settings the program exits with 1 and
// leaves no version table, with them it exits with 0 and migrates.
TEST(Unreadable, EnvironmentFileIsPassedOver) {
  // Root is not held back by permission bits, so a mode 000 file would still be readable; as root
  // the test goes on only when setpriv can be executed.
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  enum class Kind { kDirectory, kNoPermission };
  struct Case {
    const char* what;
    Kind kind;
    bool env_has_settings;
  } cases[] = {
      {"a directory, nothing in the environment", Kind::kDirectory, false},
      {"a directory, settings in the environment", Kind::kDirectory, true},
      {"mode 000, nothing in the environment", Kind::kNoPermission, false},
      {"mode 000, settings in the environment", Kind::kNoPermission, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case, since a version table left by a migrating case would break the
    // check that a failing one created none.
    TestDatabase db(*pg, "dotenv");
    TempDir dir = OpenTempDir();
    if (c.kind == Kind::kDirectory) {
      // On Linux a directory can be opened for reading and only the read itself fails, whereas
      // mode 000 already stops the open, so the two kinds fail at different steps.
      std::filesystem::create_directory(dir.path() + "/.env");
    } else {
      // Settings that would migrate the database, and the production form,
      // if the file were read.
      std::string text = "APP_ENV=production\n";
      for (const auto& [name, value] : EnvFor(*pg, db.name())) text += name + "=" + value + "\n";
      const std::string path = dir.Write(".env", text);
      chmod(path.c_str(), 0);
    }
    auto env = c.env_has_settings ? EnvFor(*pg, db.name()) : std::map<std::string, std::string>{};
    auto r = RunUnprivileged(kApi, {}, env, dir.path());
    EXPECT_EQ(r.start_error, "");
    EXPECT_EQ(r.out, "");
    if (!c.env_has_settings) {
      EXPECT_EQ(r.exit_code, 1);
      // The pattern must match the whole of standard error, so an extra line about the unreadable
      // file would fail the test too.
      EXPECT_TRUE(std::regex_match(
          r.err,
          std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} The env variable "
                     "DB_USERNAME is not defined and the applciation can not operate "
                     "without\n")))
          << r.err;
      EXPECT_FALSE(RelationExists(*pg, db.name(), "vorrel_db_version"));
      continue;
    }
    // The environment alone: the development form, the schema brought up.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_NE(lines[0].find("\tINFO\tapi/main.cpp:"), std::string::npos) << r.err;
    EXPECT_EQ(
        QueryRows(*pg, db.name(), "select version_id::text from vorrel_db_version order by id"),
        (Rows{{"0"}, {"20260419141635"}}));
  }
}

TEST(Unreadable, MigrationDirectoryHoldsNoMigrations) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "unlisted");
  TempDir dir = OpenTempDir();
  dir.Write("migrations/1_table.sql", "-- +vorrel Up\ncreate table listed (x int);\n");
  // Done only after the file is written. The migration inside is valid and would create the table
  // listed, so its absence at the end shows that it was not run.
  chmod((dir.path() + "/migrations").c_str(), 0);

  auto r = RunUnprivileged(kVorrelUp, {"migrations"}, {{"VORREL_DB_URL", db.url()}}, dir.path());
  EXPECT_EQ(r.start_error, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  auto lines = Lines(r.err);
  // A single line: the failure to list the directory is not reported separately.
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(PlainMessage(lines[0]), "no migration files found");
  EXPECT_FALSE(RelationExists(*pg, db.name(), "vorrel_db_version"));
  EXPECT_FALSE(RelationExists(*pg, db.name(), "listed"));
}

}  // namespace
}  // namespace ambrel::faults
