// The whole start-up road of the api binary: the built-in migration applied on
// a fresh database, nothing done on the next start, and the failure roads that
// must leave the schema as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "cmd/api/api_test_support.h"
#include "platform/testing/pgtest.h"
#include "platform/testing/source.h"

namespace ambrel::apitest {
namespace {

using platform::testkit::PgServer;
using platform::testkit::PlainMessage;
using platform::testkit::QueryRows;
using platform::testkit::QueryScalar;
using platform::testkit::TempDir;
using platform::testkit::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// File name of the migration these tests expect the binary to apply. Its leading digits are the
// version number that the log lines and the version rows must show, so a new migration changes
// this constant and the expected versions and line counts below.
constexpr char kFile[] = "20260419141635_create_users_table.sql";

// The message of a development-form line: what follows the third TAB.
std::string ConsoleMessage(const std::string& line) {
  // After each round pos stands just past a TAB, so the next search starts in the next field. With
  // "t\tINFO\tf:1\tmsg" it goes 2, 7, 11 and the result is "msg". A line with fewer than three
  // TABs gives an empty string, and TABs inside the message are kept.
  size_t pos = 0;
  for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
    pos = line.find('\t', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : line.substr(pos);
}

// The built-in migration's one Up statement as an error quotes it (each line
// feed written \n), read from the file: what stands between its first line,
// "-- +vorrel Up", and the empty line before "-- +vorrel Down".
std::string QuotedUpStatement() {
  // The statement is read from the source tree, so the expected error text follows an edit of the
  // SQL without a change here.
  const std::string file = platform::testkit::ReadSourceFile(std::string("migrations/") + kFile);
  const std::string up = "-- +vorrel Up\n";
  const size_t end = file.find("\n\n-- +vorrel Down\n");
  // An EXPECT does not leave the function, so the next line has to return before a missing end
  // mark reaches the length arithmetic. The test has failed by then, whatever is returned.
  EXPECT_TRUE(file.rfind(up, 0) == 0 && end != std::string::npos) << file;
  if (end == std::string::npos) return file;
  std::string quoted;
  for (char c : file.substr(up.size(), end - up.size())) {
    if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

// Selecting id and tstamp as well lets a comparison of two snapshots notice a row that was deleted
// and written again with the same version.
Rows VersionRows(const PgServer& pg, const std::string& db) {
  return QueryRows(pg, db,
                   "select version_id, is_applied, id, tstamp from vorrel_db_version order by id");
}

TEST(ApiMigrate, FreshDatabaseThenNothingToRun) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "road");
  TempDir dir;

  auto first = RunApi(EnvFor(*pg, db.name()), dir);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  auto lines = Lines(first.err);
  // Fatal, because the checks below index lines[0] to lines[3].
  ASSERT_EQ(lines.size(), 4u) << first.err;
  EXPECT_EQ(ConsoleMessage(lines[0]), "Starting ambrel");
  EXPECT_EQ(ConsoleMessage(lines[1]), "successfully connected to database");
  // The duration differs from run to run, so only its shape is checked, such as "(12.34ms)". The
  // units are alternatives and not a character class because "µ" takes more than one byte in
  // UTF-8.
  EXPECT_TRUE(std::regex_match(
      ConsoleMessage(lines[2]),
      std::regex(std::string("OK   ") + kFile + R"( \(\d+(\.\d+)?(ns|µs|ms|s)\))")))
      << lines[2];
  EXPECT_EQ(ConsoleMessage(lines[3]),
            "vorrel: successfully migrated database to version: 20260419141635");
  for (const auto& line : lines) EXPECT_NE(line.find("\tINFO\t"), std::string::npos) << line;
  // The engine's lines name the adapter that logs them.
  EXPECT_NE(lines[2].find("\tlogger/vorrel_logger.cpp:"), std::string::npos) << lines[2];

  // Two rows are expected after one migration: version 0 comes first, then the migration itself.
  Rows versions = VersionRows(*pg, db.name());
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0][0], "0");
  EXPECT_EQ(versions[0][1], "t");
  EXPECT_EQ(versions[1][0], "20260419141635");
  EXPECT_EQ(versions[1][1], "t");

  // The coalesce calls turn null into an empty string, so a column without a length or a default
  // compares as "".
  EXPECT_EQ(QueryRows(*pg, db.name(),
                      "select column_name, data_type, coalesce(character_maximum_length::text, ''),"
                      " is_nullable, coalesce(column_default, '') from information_schema.columns"
                      " where table_schema = 'public' and table_name = 'users'"
                      " order by ordinal_position"),
            (Rows{{"id", "uuid", "", "NO", "uuidv4()"},
                  {"email", "character varying", "255", "NO", ""},
                  {"password", "character varying", "255", "NO", ""},
                  {"created_at", "timestamp with time zone", "", "NO", "now()"},
                  {"updated_at", "timestamp with time zone", "", "NO", "now()"}}));
  // The join gives one row per constrained column, so a key over two columns would add a row and
  // fail the comparison. "p" (primary key) sorts before "u" (unique).
  EXPECT_EQ(QueryRows(*pg, db.name(),
                      "select c.contype::text, a.attname from pg_constraint c"
                      " join pg_attribute a on a.attrelid = c.conrelid and a.attnum = any(c.conkey)"
                      " where c.conrelid = 'public.users'::regclass and c.contype in ('p', 'u')"
                      " order by 1"),
            (Rows{{"p", "id"}, {"u", "email"}}));
  // The key default works on this server.
  platform::testkit::Exec(*pg, db.name(),
                          "insert into users (email, password) values ('a@example.test', 'x')");

  auto second = RunApi(EnvFor(*pg, db.name()), dir);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  lines = Lines(second.err);
  // One line fewer than the first start: no migration ran, so there is no "OK" line.
  ASSERT_EQ(lines.size(), 3u) << second.err;
  EXPECT_EQ(ConsoleMessage(lines[2]),
            "vorrel: no migrations to run. current version: 20260419141635");
  EXPECT_EQ(VersionRows(*pg, db.name()), versions);  // nothing written
  // The row inserted between the two starts is still there, so the table was not created anew.
  EXPECT_EQ(QueryScalar(*pg, db.name(), "select count(*) from users"), "1");
}

TEST(ApiMigrate, ProductionFormGivesFourJsonObjects) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "roadjson");
  TempDir dir;
  auto r = RunApi(EnvFor(*pg, db.name(), "production"), dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  // nullptr marks the line that holds a duration and can't be compared whole; the loop checks its
  // beginning instead.
  const char* want[] = {"Starting ambrel", "successfully connected to database", nullptr,
                        "vorrel: successfully migrated database to version: 20260419141635"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Throws on a line that is not valid JSON, which fails the test.
    auto entry = nlohmann::json::parse(lines[i]);
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    // nlohmann sorts keys; the order on the line is checked on the raw text.
    EXPECT_EQ(lines[i].rfind("{\"level\":\"info\",\"ts\":", 0), 0u) << lines[i];
    EXPECT_EQ(entry.size(), 4u) << lines[i];
    EXPECT_TRUE(entry["ts"].is_number_float()) << lines[i];
    if (want[i]) {
      EXPECT_EQ(entry["msg"], want[i]);
    } else {
      // rfind with position 0 can match only at the start, so a result of 0 means the text has
      // this prefix.
      EXPECT_EQ(entry["msg"].get<std::string>().rfind(std::string("OK   ") + kFile + " (", 0), 0u);
      EXPECT_EQ(entry["caller"].get<std::string>().rfind("logger/vorrel_logger.cpp:", 0), 0u);
    }
  }
}

TEST(ApiMigrate, ExistingUsersTableFailsAndIsKept) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "roadclash");
  platform::testkit::Exec(*pg, db.name(),
                          "create table users (name text); insert into users values ('kept')");
  TempDir dir;
  auto r = RunApi(EnvFor(*pg, db.name()), dir);
  EXPECT_EQ(r.exit_code, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  const std::string msg = PlainMessage(lines[2]);
  // Only the beginning is compared here; the server's own error, after the closing quote, is
  // looked for separately below.
  EXPECT_EQ(msg.rfind(std::string("run vorrel up: ERROR ") + kFile +
                          ": failed to run SQL migration: failed to execute SQL query \"" +
                          QuotedUpStatement(),
                      0),
            0u)
      << msg;
  EXPECT_NE(msg.find("\": ERROR: relation \"users\" already exists (SQLSTATE 42P07)"),
            std::string::npos)
      << msg;
  // "select *" gives one column, so the old table kept its shape as well as its row.
  EXPECT_EQ(QueryRows(*pg, db.name(), "select * from users"), (Rows{{"kept"}}));
  // The version table stays with its 0 row although the migration failed, and no row records the
  // failed version.
  EXPECT_EQ(QueryRows(*pg, db.name(), "select version_id, is_applied from vorrel_db_version"),
            (Rows{{"0", "t"}}));
}

TEST(ApiMigrate, ServerWithoutUuidv4FailsAndRetriesNextStart) {
  auto pg = platform::testkit::Pg15();
  ASSERT_TRUE(pg) << "needs the pg15 fixture";
  TestDatabase db(*pg, "road15");
  TempDir dir;
  // The second round starts with the version table already in place and must fail in the same way,
  // which shows that the first failure did not mark the migration as applied.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = RunApi(EnvFor(*pg, db.name()), dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    const std::string msg = PlainMessage(lines[2]);
    const std::string statement = QuotedUpStatement();
    // The inner regex_replace puts a backslash before each special character, so "users (" becomes
    // "users \(" and the SQL is matched literally. The optional group then accepts one more
    // written \n before the closing quote.
    EXPECT_TRUE(std::regex_match(
        msg,
        std::regex(
            std::regex_replace(std::string("run vorrel up: ERROR ") + kFile +
                                   ": failed to run SQL migration: failed to execute SQL query \"" +
                                   statement,
                               std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
            R"((\\n)?": ERROR: function uuidv4\(\) does not exist \(SQLSTATE 42883\))")))
        << msg;
    // Checked in both rounds: the failed statement leaves no table behind.
    EXPECT_FALSE(platform::testkit::RelationExists(*pg, db.name(), "public.users"));
    EXPECT_EQ(QueryRows(*pg, db.name(), "select version_id, is_applied from vorrel_db_version"),
              (Rows{{"0", "t"}}));
  }
}

}  // namespace
}  // namespace ambrel::apitest
