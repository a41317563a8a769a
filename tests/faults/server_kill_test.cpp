// The server dies in the middle of a run of many migrations: what committed
// stays whole and recorded once, what did not leaves nothing, and the next
// run after a restart finishes the job.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/faults/faults_support.h"

namespace ambrel::faults {
namespace {

using platform::testkit::Exec;
using platform::testkit::Query;
using platform::testkit::QueryRows;
using platform::testkit::RunResult;
using platform::testkit::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr int kMigrations = 200;
constexpr int kRowsPerMigration = 4;

// Migration v inserts kRowsPerMigration rows tagged v, with a short sleep
// between the second and the third so that a kill is likely to land inside
// a transaction that has written something.
void WriteMigrations(const TempDir& dir) {
  for (int v = 1; v <= kMigrations; ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d_step.sql", v);
    std::string sql = "-- +vorrel Up\n";
    for (int part = 1; part <= kRowsPerMigration; ++part) {
      if (part == 3) sql += "select pg_sleep(0.02);\n";
      sql += "insert into fault_rows (version, part) values (" + std::to_string(v) + ", " +
             std::to_string(part) + ");\n";
    }
    sql += "\n-- +vorrel Down\ndelete from fault_rows where version = " + std::to_string(v) + ";\n";
    dir.Write(std::string("migrations/") + name, sql);
  }
}

// The versions recorded (beyond the initial 0), each checked to be recorded
// once and applied, and the tagged rows checked to be whole for exactly
// those versions. Returns how many there are: they must be 1..n.
int CheckWholeMigrations(const platform::testkit::PgServer& pg, const std::string& db) {
  EXPECT_EQ(QueryRows(pg, db,
                      "select version_id::text, count(*)::text from vorrel_db_version"
                      " group by version_id having count(*) <> 1"),
            Rows{})
      << "a version recorded more than once";
  EXPECT_EQ(
      QueryRows(pg, db, "select version_id::text from vorrel_db_version where not is_applied"),
      Rows{});
  const Rows versions =
      QueryRows(pg, db,
                "select version_id::text as v from vorrel_db_version where version_id > 0"
                " order by version_id");
  Rows expected_versions, expected_rows;
  for (size_t i = 0; i < versions.size(); ++i) {
    expected_versions.push_back({std::to_string(i + 1)});
    expected_rows.push_back({std::to_string(i + 1), std::to_string(kRowsPerMigration)});
  }
  EXPECT_EQ(versions, expected_versions) << "not a prefix of the migrations";
  EXPECT_EQ(QueryRows(pg, db,
                      "select version::text as v, count(*)::text from fault_rows"
                      " group by version order by version"),
            expected_rows)
      << "rows without their version, or a migration half applied";
  return static_cast<int>(versions.size());
}

TEST(ServerKilled, WhileApplyingManyMigrationsNothingIsHalfAppliedAndTheNextRunFinishes) {
  SandboxCluster cluster;
  ASSERT_EQ(cluster.error(), "");
  const std::string db = platform::testkit::CreateDatabase(cluster.server(), "killed");
  Exec(cluster.server(), db,
       "create table fault_rows (version bigint not null, part int not null)");
  // The sandbox acknowledges commits before their WAL is written; here a
  // commit must outlive the kill.
  Exec(cluster.server(), db, "alter database " + db + " set synchronous_commit = on");
  TempDir dir;
  WriteMigrations(dir);

  RunResult first;
  std::thread runner([&, url = platform::testkit::Url(cluster.server(), db)] {
    first = RunVorrelUp(url, "migrations", dir.path());
  });
  // Wait for a good number of migrations to commit, then pull the plug.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int committed = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    auto r =
        Query(cluster.server(), db, "select count(*) from vorrel_db_version where version_id > 0");
    if (r.ok) committed = std::stoi(*r.rows.at(0).at(0));
    if (committed >= 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string killed = cluster.Kill();
  runner.join();
  ASSERT_GE(committed, 20) << first.err;
  ASSERT_EQ(killed, "");

  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string failure = LastPlainMessage(first.err);
  EXPECT_EQ(failure.find("successfully migrated"), std::string::npos) << first.err;
  EXPECT_NE(failure, "") << first.err;

  ASSERT_EQ(cluster.Start(), "");
  const int applied = CheckWholeMigrations(cluster.server(), db);
  EXPECT_GE(applied, committed) << "a committed migration was lost";
  EXPECT_LT(applied, kMigrations) << "the kill came after the last migration";

  RunResult second =
      RunVorrelUp(platform::testkit::Url(cluster.server(), db), "migrations", dir.path());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(Lines(second.err).size(), static_cast<size_t>(kMigrations - applied + 1)) << second.err;
  EXPECT_EQ(LastPlainMessage(second.err),
            "vorrel: successfully migrated database to version: " + std::to_string(kMigrations));
  EXPECT_EQ(CheckWholeMigrations(cluster.server(), db), kMigrations);
}

}  // namespace
}  // namespace ambrel::faults
