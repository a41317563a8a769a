/*
 * Exercises migration steps written as C++ functions: registering them, applying them through Up,
 * undoing one through DownContext, and what stays in the database when a step fails. Tests that
 * run a step write a source file into the migration directory and register functions under its
 * path; the registry in settings() is keyed by the version in the file name. Results are read from
 * the ordered statement log in db->log, the logger's lines, and the database itself through
 * exists() and versions().
 */
#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/testing/pgtest.h"
#include "vorrel/engine_test_support.h"
#include "vorrel/migration.h"
#include "vorrel/up.h"

namespace vorrel {
namespace {

using platform::Error;
using platform::sql::DatabaseHandle;
using platform::sql::Transaction;

// Starts each test with an empty registry. An entry left over for version 1, say, would make the
// next registration of version 1 fail as a conflict.
class CodeMigrationTest : public testkit::DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    settings().registeredCodeMigrations.clear();
  }
  // The reset empties the statement log and the logged lines first, so that what a test reads
  // afterwards belongs to this run alone.
  Error up() {
    reset();
    return Up(*db, dir.path());
  }
  // The completion line of the first applied migration, without its duration.
  std::string completion() {
    const auto& lines = logger->lines;
    if (lines.empty()) return "";
    const std::string& l = lines.front();
    // Cuts at the last " (", so "OK   1_step.cpp (2ms)" gives "OK   1_step.cpp"; a line without
    // that mark is returned whole.
    return l.substr(0, l.rfind(" ("));
  }
};

// The text is captured by value because the step runs later, inside Up, when the argument of this
// call is gone.
CodeMigrationContext execTx(std::string text) {
  return [text](const platform::Context& ctx, Transaction& tx) { return tx.Exec(ctx, text); };
}
CodeMigrationNoTxContext execDB(std::string text) {
  return [text](const platform::Context& ctx, DatabaseHandle& db) { return db.Exec(ctx, text); };
}

TEST_F(CodeMigrationTest, RegisteredSteps) {
  const std::string list =
      "query: SELECT version_id, is_applied from vorrel_db_version ORDER BY id DESC";
  // The log prefix tells the route: "tx exec" went through the transaction, plain "exec" straight
  // to the handle. The SQL is the same, so only the prefix shows whether the row commits together
  // with the step.
  const std::string insertTx =
      "tx exec: INSERT INTO vorrel_db_version (version_id, is_applied) VALUES ($1, $2)";
  const std::string insertDB =
      "exec: INSERT INTO vorrel_db_version (version_id, is_applied) VALUES ($1, $2)";
  struct Case {
    const char* name;
    std::function<Error(const std::string& source)> add;
    std::string wantLine;
    std::vector<std::string> wantSent;  // after the version-table reads
    const char* created;
  } cases[] = {
      {"in a transaction",
       [](const std::string& s) {
         return AddNamedMigrationContext(s, execTx("CREATE TABLE tx_made (id int)"), nullptr);
       },
       "OK   1_step.cpp",
       {"begin", "tx exec: CREATE TABLE tx_made (id int)", insertTx, "commit"},
       "tx_made"},
      {"on the handle",
       [](const std::string& s) {
         return AddNamedMigrationNoTxContext(s, execDB("CREATE TABLE db_made (id int)"), nullptr);
       },
       "OK   1_step.cpp",
       {"exec: CREATE TABLE db_made (id int)", insertDB},
       "db_made"},
      {"empty step in a transaction",
       [](const std::string& s) { return AddNamedMigrationContext(s, nullptr, nullptr); },
       "EMPTY 1_step.cpp",
       {"begin", insertTx, "commit"},
       nullptr},
      {"empty step on the handle",
       [](const std::string& s) { return AddNamedMigrationNoTxContext(s, nullptr, nullptr); },
       "EMPTY 1_step.cpp",
       {insertDB},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case registers version 1, which would conflict with the entry of the case before.
    settings().registeredCodeMigrations.clear();
    testkit::TempDir fresh;
    fresh.Write("1_step.cpp", "// the steps are compiled into the program\n");
    ASSERT_FALSE(c.add(fresh / "1_step.cpp"));
    reset();
    ASSERT_FALSE(Up(*db, fresh.path()));
    EXPECT_EQ(completion(), c.wantLine);
    ASSERT_GE(db->log.size(), c.wantSent.size());
    const std::vector<std::string> tail(
        db->log.end() - static_cast<std::ptrdiff_t>(c.wantSent.size()), db->log.end());
    EXPECT_EQ(tail, c.wantSent);
    // The entry just before the compared tail must be the version listing, which proves that
    // nothing else was sent between that read and the step. For the empty step on the handle, the
    // tail is the one insert and the listing is second from the end.
    EXPECT_EQ(db->log[db->log.size() - c.wantSent.size() - 1], list);
    if (c.created) {
      EXPECT_TRUE(exists(c.created));
    }
    EXPECT_EQ(versions().back(), "1 t");
    EXPECT_EQ(logger->lines.back(), "vorrel: successfully migrated database to version: 1");
    // The cases share one database; with its row gone, version 1 is pending again for the next
    // case.
    sql("DELETE FROM vorrel_db_version WHERE version_id = 1");
  }
}

// Migration 1 commits by itself before 2 fails, so its row stays. The failing step creates a table
// first, to give the rollback something to undo.
TEST_F(CodeMigrationTest, FailingStepRollsBack) {
  const Error boom = platform::New("boom");
  dir.Write("1_a.sql", "-- +vorrel Up\nCREATE TABLE a (id int);\n");
  dir.Write("2_fail.cpp", "");
  ASSERT_FALSE(AddNamedMigrationContext(
      dir / "2_fail.cpp",
      [&](const platform::Context& ctx, Transaction& tx) -> Error {
        if (Error err = tx.Exec(ctx, "CREATE TABLE half (id int)")) return err;
        return boom;
      },
      nullptr));
  Error err = up();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "ERROR code migration: \"2_fail.cpp\": failed to run code migration: boom");
  // The added message text must not hide the step's own error from callers that test for it.
  EXPECT_TRUE(platform::Is(err, boom));
  EXPECT_EQ(db->log.back(), "rollback");
  EXPECT_FALSE(exists("half"));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0 t", "1 t"}));
  EXPECT_EQ(logger->lines.size(), 1u) << "only the first migration's line";
}

// Without a transaction the CREATE TABLE is permanent at once, while the version row is written
// only after a step succeeds. The table therefore exists with version 1 unrecorded.
TEST_F(CodeMigrationTest, FailingStepWithoutTransactionKeepsItsWork) {
  dir.Write("1_fail.cpp", "");
  ASSERT_FALSE(AddNamedMigrationNoTxContext(
      dir / "1_fail.cpp",
      [](const platform::Context& ctx, DatabaseHandle& handle) -> Error {
        if (Error err = handle.Exec(ctx, "CREATE TABLE kept (id int)")) return err;
        return platform::New("late");
      },
      nullptr));
  Error err = up();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "ERROR code migration without transaction: \"1_fail.cpp\": failed to run code "
            "migration: late");
  EXPECT_TRUE(exists("kept"));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0 t"}));
}

TEST_F(CodeMigrationTest, UnregisteredSourceIsRefusedWithNothingSent) {
  dir.Write("3_orphan.cpp", "");
  dir.Write("4_orphan_test.cpp", "");
  Error err = up();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "ERROR " + (dir / "3_orphan.cpp") +
                               ": code migration cannot run: code migration steps must be "
                               "registered with vorrel and built into the program (see "
                               "vorrel/README.md#code-migrations)");
  EXPECT_TRUE(err.Wrapped().empty());
  // The version listing is the last statement sent, so the refusal comes before any begin or
  // insert.
  EXPECT_EQ(db->log.back(),
            "query: SELECT version_id, is_applied from vorrel_db_version ORDER BY id DESC");
  EXPECT_TRUE(logger->lines.empty());
  EXPECT_EQ(versions(), (std::vector<std::string>{"0 t"}));
}

// The step drops the version table itself, so the insert that follows it in the same transaction
// must fail. The rollback then removes the table gone and brings the version table back with its
// initial row.
TEST_F(CodeMigrationTest, FailingRowRollsBackTheStep) {
  dir.Write("1_drop.cpp", "");
  ASSERT_FALSE(AddNamedMigrationContext(
      dir / "1_drop.cpp", execTx("CREATE TABLE gone (id int); DROP TABLE vorrel_db_version"),
      nullptr));
  Error err = up();
  ASSERT_TRUE(err);
  const std::string prefix = "ERROR code migration: \"1_drop.cpp\": failed to update version: ";
  EXPECT_EQ(err.Message().rfind(prefix, 0), 0u) << err.Message();
  EXPECT_FALSE(exists("gone"));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0 t"}));
}

TEST_F(CodeMigrationTest, DownDeletesTheRowInTheSameTransaction) {
  dir.Write("5_pair.cpp", "");
  ASSERT_FALSE(AddNamedMigrationContext(dir / "5_pair.cpp", execTx("CREATE TABLE pair (id int)"),
                                        execTx("DROP TABLE pair")));
  ASSERT_FALSE(up());
  ASSERT_TRUE(exists("pair"));
  reset();
  // Calls the registered entry directly, without a scan of the directory; at() throws if version 5
  // was not registered.
  const Migration& m = *settings().registeredCodeMigrations.at(5);
  ASSERT_FALSE(m.DownContext(platform::Context::Background(), *db));
  EXPECT_FALSE(exists("pair"));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0 t"}));
  EXPECT_EQ(db->log, (std::vector<std::string>{
                         "begin", "tx exec: DROP TABLE pair",
                         "tx exec: DELETE FROM vorrel_db_version WHERE version_id=$1", "commit"}));
  EXPECT_EQ(completion(), "OK   5_pair.cpp");
}

TEST(CodeMigrationRegistry, Registration) {
  testkit::SettingsGuard saved;
  settings().registeredCodeMigrations.clear();
  // The directory and the leading zeros do not count: "db/00042_backfill.cpp" is stored under 42,
  // which is why "42_again.cpp" is refused below.
  EXPECT_FALSE(AddNamedMigrationContext("db/00042_backfill.cpp", nullptr, nullptr));
  const auto& m = *settings().registeredCodeMigrations.at(42);
  EXPECT_TRUE(m.Registered && m.UseTx);
  EXPECT_EQ(m.Source, "db/00042_backfill.cpp");
  EXPECT_EQ(AddNamedMigrationNoTxContext("42_again.cpp", nullptr, nullptr).Message(),
            "failed to register code migration \"42_again.cpp\": version 42 conflicts with "
            "\"db/00042_backfill.cpp\"");
  EXPECT_EQ(AddNamedMigrationContext("backfill.cpp", nullptr, nullptr).Message(),
            "failed to register code migration \"backfill.cpp\": no filename separator '_' found");
  EXPECT_EQ(AddNamedMigrationContext("7_x.sql", nullptr, nullptr).Message(),
            "failed to register code migration \"7_x.sql\": its source must end in .cpp");
  // The three refused registrations have added nothing.
  EXPECT_EQ(settings().registeredCodeMigrations.size(), 1u);
}

}  // namespace
}  // namespace vorrel
