/*
 * Checks the engine's shared settings object: its defaults, the setters that change it, the two
 * SQL clean-up patterns and the standard logger's output. The fixture tests work on the live
 * object returned by settings(), so a setter's effect shows up through the reference the fixture
 * holds. A guard restores that object after such a test, which keeps the defaults test independent
 * of run order. Dialects are told apart by the address of the query builder inside the active
 * store.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/plainlog/plainlog.h"
#include "platform/testing/output.h"
#include "vorrel/dialect.h"
#include "vorrel/internal/dialects/clickhouse.h"
#include "vorrel/internal/dialects/mysql.h"
#include "vorrel/internal/dialects/postgres.h"
#include "vorrel/internal/dialects/redshift.h"
#include "vorrel/internal/dialects/spanner.h"
#include "vorrel/internal/dialects/sqlite3.h"
#include "vorrel/internal/dialects/sqlserver.h"
#include "vorrel/internal/dialects/starrocks.h"
#include "vorrel/internal/dialects/tidb.h"
#include "vorrel/internal/dialects/turso.h"
#include "vorrel/internal/dialects/vertica.h"
#include "vorrel/internal/dialects/ydb.h"
#include "vorrel/internal/legacystore/store.h"
#include "vorrel/log_test_support.h"
#include "vorrel/migrate.h"
#include "vorrel/migration.h"
#include "vorrel/osfs.h"
#include "vorrel/settings_internal.h"
#include "vorrel/settings_test_support.h"

namespace vorrel {
namespace {

using database::dialect::Querier;

// Gives null both for an empty pointer and for a store of another concrete type, so a comparison
// with a builder's address then fails instead of crashing. Comparing addresses relies on each
// dialect function returning a reference to the same object on every call.
const Querier* BuilderOf(const std::shared_ptr<legacystore::Store>& s) {
  auto* impl = dynamic_cast<const legacystore::store*>(s.get());
  return impl ? impl->querier : nullptr;
}

// Puts the settings that a test changes back as they were.
class SettingsTest : public ::testing::Test {
 protected:
  // Copied while the fixture is constructed, before the test body runs, and written back when the
  // fixture is destroyed, even if an assertion ended the body early.
  testkit::SettingsGuard saved_;
  Settings& set = settings();
};

TEST_F(SettingsTest, DefaultsFromProcessStart) {
  EXPECT_NE(dynamic_cast<osFS*>(set.baseFS.get()), nullptr);
  EXPECT_NE(dynamic_cast<stdLogger*>(set.log.get()), nullptr);
  EXPECT_EQ(BuilderOf(set.store), &dialects::NewPostgres());
  EXPECT_EQ(set.tableName, "vorrel_db_version");
  EXPECT_FALSE(set.verbose);
  EXPECT_FALSE(set.noColor);
  EXPECT_EQ(set.minVersion, 0);
  EXPECT_EQ(set.maxVersion, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(set.maxVersion, 9223372036854775807);
  EXPECT_TRUE(set.registeredCodeMigrations.empty());
  EXPECT_EQ(ErrNoMigrationFiles().Message(), "no migration files found");
  EXPECT_EQ(ErrNoNextVersion().Message(), "no next version found");
  // Wrapping with %w must keep the inner error findable by Is, and the two sentinels must stay
  // distinct from one another.
  const platform::Error wrapped = platform::Errorf("up: %w", ErrNoNextVersion());
  EXPECT_TRUE(platform::Is(wrapped, ErrNoNextVersion()));
  EXPECT_FALSE(platform::Is(wrapped, ErrNoMigrationFiles()));
}

// The guard puts back every setting, the ones no setter reaches included.
TEST(SettingsGuard, RestoresEverySetting) {
  // A copy, not a reference: the changes below must not reach the values compared at the end. The
  // pointer members are compared by identity.
  const Settings before = settings();
  {
    testkit::SettingsGuard guard;
    Settings& s = settings();
    s.baseFS = nullptr;
    s.log = nullptr;
    s.store = nullptr;
    s.tableName = "other";
    // Negated rather than set to a constant, so the value really changes whatever it was before.
    s.verbose = !before.verbose;
    s.noColor = !before.noColor;
    s.minVersion = 7;
    s.maxVersion = 8;
    s.registeredCodeMigrations[1] = std::make_shared<Migration>();
  }
  const Settings& after = settings();
  EXPECT_EQ(after.baseFS, before.baseFS);
  EXPECT_EQ(after.log, before.log);
  EXPECT_EQ(after.store, before.store);
  EXPECT_EQ(after.tableName, before.tableName);
  EXPECT_EQ(after.verbose, before.verbose);
  EXPECT_EQ(after.noColor, before.noColor);
  EXPECT_EQ(after.minVersion, before.minVersion);
  EXPECT_EQ(after.maxVersion, before.maxVersion);
  EXPECT_EQ(after.registeredCodeMigrations, before.registeredCodeMigrations);
}

TEST(Patterns, CommentsAndEmptyLines) {
  // Stops here if a pattern failed to compile, since the replacements below would then say
  // nothing.
  ASSERT_TRUE(matchSQLComments().ok());
  ASSERT_TRUE(matchEmptyEOL().ok());
  const struct {
    const char* in;
    const char* comments_out;  // after matchSQLComments
    const char* both_out;      // after matchEmptyEOL too
  } cases[] = {
      {"-- c\nselect 1;\n", "select 1;\n", "select 1;\n"},
      {"-- c\r\n\r\n\nselect 1;", "select 1;", "select 1;"},
      {"select 1; -- not first\n", "select 1; -- not first\n", "select 1; -- not first\n"},
      {"a\n\n\nb\n-- end", "a\n\n\nb\n", "a\nb\n"},
      {" -- indented\n", " -- indented\n", " -- indented\n"},
      {"a\n--x\n--y\nb", "a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    // One string goes through both steps, so the second pattern sees the first one's output. For
    // "a\n\n\nb\n-- end" the comment goes first, though no line end follows it, leaving
    // "a\n\n\nb\n"; then the empty lines go, but the line feed ending "a" stays, giving "a\nb\n".
    std::string s = c.in;
    RE2::GlobalReplace(&s, matchSQLComments(), "");
    EXPECT_EQ(s, c.comments_out) << c.in;
    RE2::GlobalReplace(&s, matchEmptyEOL(), "");
    EXPECT_EQ(s, c.both_out) << c.in;
  }
}

TEST_F(SettingsTest, SetDialectNames) {
  const struct {
    const char* name;
    const Querier& builder;
  } cases[] = {
      {"clickhouse", dialects::NewClickhouse()},
      {"mssql", dialects::NewSqlserver()},
      {"azuresql", dialects::NewSqlserver()},
      {"sqlserver", dialects::NewSqlserver()},
      {"mysql", dialects::NewMysql()},
      {"postgres", dialects::NewPostgres()},
      {"libpq", dialects::NewPostgres()},
      {"redshift", dialects::NewRedshift()},
      {"spanner", dialects::NewSpanner()},
      {"sqlite3", dialects::NewSqlite3()},
      {"sqlite", dialects::NewSqlite3()},
      {"starrocks", dialects::NewStarrocks()},
      {"tidb", dialects::NewTidb()},
      {"turso", dialects::NewTurso()},
      {"vertica", dialects::NewVertica()},
      {"ydb", dialects::NewYDB()},
  };
  for (const auto& c : cases) {
    // Holding the old store keeps it alive, so a new one cannot land at the same address and look
    // unchanged.
    auto before = set.store;
    EXPECT_FALSE(SetDialect(c.name)) << c.name;
    EXPECT_EQ(BuilderOf(set.store), &c.builder) << c.name;
    EXPECT_NE(set.store, before) << c.name << ": a new store";
  }
}

TEST_F(SettingsTest, SetDialectUnknownKeepsTheStore) {
  // Starts from a dialect other than the default, so a fallback to Postgres on an unknown name
  // would be noticed.
  ASSERT_FALSE(SetDialect("sqlite"));
  const auto chosen = set.store;
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"Postgres", "\"Postgres\": unknown dialect"},
      {"POSTGRES", "\"POSTGRES\": unknown dialect"},
      {" postgres", "\" postgres\": unknown dialect"},
      {"postgres ", "\"postgres \": unknown dialect"},
      {"postgresql", "\"postgresql\": unknown dialect"},
      {"pgx", "\"pgx\": unknown dialect"},
      {"", "\"\": unknown dialect"},
      {"my\"sql\n", "\"my\\\"sql\\n\": unknown dialect"},
  };
  // Names match exactly: case and surrounding spaces count, and the empty name is refused. The
  // message quotes the name with its quotes and line feeds escaped.
  for (const auto& c : cases) {
    platform::Error err = SetDialect(c.name);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(set.store, chosen) << c.name;
  }
}

class NullFS final : public platform::fs::FS {
 public:
  platform::Result<std::unique_ptr<platform::fs::File>> Open(std::string_view name) override {
    return platform::fs::PathError("open", name, ENOENT);
  }
};

TEST_F(SettingsTest, SetLoggerAndBaseFS) {
  auto fsys = std::make_shared<NullFS>();
  SetBaseFS(fsys);
  EXPECT_EQ(set.baseFS, fsys);
  // A null tree is ignored and the earlier one stays; SetLogger below follows the same rule.
  SetBaseFS(nullptr);
  EXPECT_EQ(set.baseFS, fsys);

  auto logger = std::make_shared<testkit::CaptureLogger>();
  SetLogger(logger);
  EXPECT_EQ(set.log, logger);
  SetLogger(nullptr);
  EXPECT_EQ(set.log, logger);
  set.log->Printf("OK   %s (%s)", "1_a.sql", "12ms");
  set.log->Printf("no values");
  EXPECT_EQ(logger->lines, (std::vector<std::string>{"OK   1_a.sql (12ms)", "no values"}));
}

TEST(StdLogger, OnePlainLine) {
  platform::testkit::MemoryFile file;
  platform::plainlog::SetOutputFdForTesting(file.fd());
  stdLogger l;
  // The value does not fit in 32 bits, so %d has to print the whole int64_t.
  l.Printf("vorrel: no migrations to run. current version: %d", int64_t{20260419141635});
  l.Printf("ends in a line feed\n");
  // Standard error is put back before the first assertion, so a failure below cannot leave the
  // logger writing to the memory file.
  platform::plainlog::SetOutputFdForTesting(2);
  const std::string out = file.Take();
  // "YYYY/MM/DD HH:MM:SS " before each text.
  const size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string first = out.substr(0, nl), second = out.substr(nl + 1);
  // Guards the substr below, which throws when its start lies past the end. The prefix takes 20
  // characters: 10 for the date, a space, 8 for the time and a space.
  ASSERT_GT(first.size(), 20u);
  EXPECT_EQ(first.substr(20), "vorrel: no migrations to run. current version: 20260419141635");
  EXPECT_EQ(first[4], '/');
  EXPECT_EQ(first[19], ' ');
  // Takes everything after the first line, so a second line feed added to a text that already ends
  // in one would fail here.
  EXPECT_EQ(second.substr(20), "ends in a line feed\n");
}

}  // namespace
}  // namespace vorrel
