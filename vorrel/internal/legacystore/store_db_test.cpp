// The PostgreSQL store against the real server of the test run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sql/sql.h"
#include "platform/testing/pgtest.h"
#include "vorrel/internal/dialects/postgres.h"
#include "vorrel/internal/legacystore/store.h"

namespace vorrel::legacystore {
namespace {

using platform::Context;
using platform::sql::DatabaseHandle;
namespace pgt = platform::testkit;

constexpr std::string_view kDriver = platform::sql::kPostgresDriverName;
constexpr std::string_view kTable = "vorrel_db_version";

using Rows = std::vector<std::pair<int64_t, bool>>;

// Every test gets a fixture object of its own, and SetUp makes a fresh database for it, so tests
// can all use the same table name without seeing each other's rows.
class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here or further down skips the test body, but TearDown still runs. It may
    // therefore find handle_ and db_ still null.
    pg_ = pgt::Pg18();
    ASSERT_TRUE(pg_) << "needs the pg18 fixture";
    db_ = std::make_unique<pgt::TestDatabase>(*pg_, "store");
    auto handle = DatabaseHandle::Open(kDriver, db_->url());
    ASSERT_TRUE(handle.ok()) << handle.error().Message();
    handle_ = handle.value();
    auto s = NewStore("postgres");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
  }
  void TearDown() override {
    // The close comes before db_ goes, since PostgreSQL refuses a plain drop of a database that
    // still has sessions. The null check covers a SetUp that stopped before Open succeeded.
    if (handle_) handle_->Close().IgnoreError();  // the database is dropped next
    handle_.reset();
    db_.reset();
  }

  // Creates `table` in a committed transaction.
  void Create(std::string_view table) {
    auto tx = handle_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success. A failed
    // assertion returns only from this helper; the calling test goes on.
    ASSERT_FALSE(store_->CreateVersionTable(ctx_, *tx.value(), table));
    ASSERT_FALSE(tx.value()->Commit());
  }

  // Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
  // value. A failed listing gives an empty result, so a later comparison with Rows{} would match,
  // but the test is already marked as failed.
  Rows List(std::string_view table = kTable) {
    auto got = store_->ListMigrations(ctx_, *handle_, table);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    Rows out;
    if (got.ok()) {
      for (const auto& r : got.value()) out.emplace_back(r.VersionID, r.IsApplied);
    }
    return out;
  }

  // Reads through the test kit by server and database name, not through handle_ or the store, so
  // it is an independent check. A missing value comes back as the text "NULL".
  std::string Scalar(const std::string& sql) {
    return pgt::QueryScalar(*pg_, db_->name(), sql).value_or("NULL");
  }

  Context ctx_ = Context::Background();
  // The order of these members matters: they are destroyed in reverse, so the store and handle go
  // before the database, and the database before the server description it was built from.
  std::optional<pgt::PgServer> pg_;
  std::unique_ptr<pgt::TestDatabase> db_;
  std::shared_ptr<DatabaseHandle> handle_;
  std::shared_ptr<Store> store_;
};

TEST_F(PostgresStoreTest, CreateMakesTheTableOnceAndOnlyInItsTransaction) {
  // PostgreSQL's text form of a boolean is "t" or "f", hence the one-letter results compared
  // below.
  const std::string exists = dialects::NewPostgres().TableExists(kTable);
  EXPECT_EQ(Scalar(exists), "f");

  {  // rolled back: nothing stays
    // PostgreSQL rolls back table creation like any other change. Were the store to commit on its
    // own, the table would still exist after the rollback.
    auto tx = handle_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(store_->CreateVersionTable(ctx_, *tx.value(), kTable));
    ASSERT_FALSE(tx.value()->Rollback());
    EXPECT_EQ(Scalar(exists), "f");
  }
  Create(kTable);
  EXPECT_EQ(Scalar(exists), "t");
  // Pins the schema column by column. The id is an identity column with no default text, and
  // tstamp fills itself with now(), which the inserts in other tests rely on when they leave it
  // out.
  EXPECT_EQ(pgt::QueryRows(*pg_, db_->name(),
                           "select column_name, data_type, is_nullable, "
                           "coalesce(column_default, ''), is_identity "
                           "from information_schema.columns where table_name = "
                           "'vorrel_db_version' order by ordinal_position"),
            (std::vector<std::vector<std::string>>{
                {"id", "integer", "NO", "", "YES"},
                {"version_id", "bigint", "NO", "", "NO"},
                {"is_applied", "boolean", "NO", "", "NO"},
                {"tstamp", "timestamp without time zone", "NO", "now()", "NO"},
            }));

  auto tx = handle_->BeginTx(ctx_);
  ASSERT_TRUE(tx.ok());
  // Creating is not idempotent: a second call must surface the server's error, so callers have to
  // check for the table first.
  platform::Error again = store_->CreateVersionTable(ctx_, *tx.value(), kTable);
  ASSERT_TRUE(again);
  EXPECT_NE(again.Message().find("relation \"vorrel_db_version\" already exists"),
            std::string::npos)
      << again.Message();
  tx.value()->Rollback().IgnoreError();  // the transaction failed already; this only ends it
}

TEST_F(PostgresStoreTest, InsertListDelete) {
  Create(kTable);
  EXPECT_EQ(List(), Rows{});  // an empty table is an empty list

  {  // version 0 in the creating transaction's way, and one rolled back
    auto tx = handle_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(store_->InsertVersion(ctx_, *tx.value(), kTable, 0));
    ASSERT_FALSE(tx.value()->Commit());
    auto undone = handle_->BeginTx(ctx_);
    ASSERT_TRUE(undone.ok());
    // Version 99 must be missing from the next listing, which shows that InsertVersion wrote
    // inside the caller's transaction.
    ASSERT_FALSE(store_->InsertVersion(ctx_, *undone.value(), kTable, 99));
    ASSERT_FALSE(undone.value()->Rollback());
  }
  EXPECT_EQ(List(), (Rows{{0, true}}));

  // The larger version goes in before 7 and then once more. The expected list follows insertion,
  // not version number, and keeps both copies, so neither sorting by version nor a unique
  // constraint would pass.
  ASSERT_FALSE(store_->InsertVersionNoTx(ctx_, *handle_, kTable, 20260419141635));
  ASSERT_FALSE(store_->InsertVersionNoTx(ctx_, *handle_, kTable, 7));
  ASSERT_FALSE(store_->InsertVersionNoTx(ctx_, *handle_, kTable, 20260419141635));  // again
  // Rows added by the store read back as applied, so the unapplied one has to be written with
  // plain SQL.
  pgt::Exec(*pg_, db_->name(),
            "insert into vorrel_db_version (version_id, is_applied) "
            "values (7, false)");
  // Every row, newest first, repeated versions and unapplied rows included.
  EXPECT_EQ(
      List(),
      (Rows{{7, false}, {20260419141635, true}, {7, true}, {20260419141635, true}, {0, true}}));

  // A delete in a rolled-back transaction changes nothing; one committed
  // removes every row of the version, applied or not.
  {
    auto tx = handle_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(store_->DeleteVersion(ctx_, *tx.value(), kTable, 7));
    ASSERT_FALSE(tx.value()->Rollback());
  }
  // Still five rows: version 0, two of 20260419141635 and two of 7.
  EXPECT_EQ(List().size(), 5u);
  {
    auto tx = handle_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(store_->DeleteVersion(ctx_, *tx.value(), kTable, 7));
    ASSERT_FALSE(tx.value()->Commit());
  }
  EXPECT_EQ(List(), (Rows{{20260419141635, true}, {20260419141635, true}, {0, true}}));
  ASSERT_FALSE(store_->DeleteVersionNoTx(ctx_, *handle_, kTable, 20260419141635));
  ASSERT_FALSE(store_->DeleteVersionNoTx(ctx_, *handle_, kTable, 12345));  // no row: no failure
  EXPECT_EQ(List(), (Rows{{0, true}}));
  // The text "0" comes from the remaining row; an empty result would have read "NULL".
  EXPECT_EQ(Scalar(dialects::NewPostgres().GetLatestVersion(kTable)), "0");
}

TEST_F(PostgresStoreTest, ListFailuresAreTheServersAndCloseTheCursor) {
  // No table: the SQL interface's error, unchanged.
  auto missing = store_->ListMigrations(ctx_, *handle_, kTable);
  ASSERT_FALSE(missing.ok());
  // The same statement sent straight to the handle must give the same message, so any prefix the
  // store added would fail the comparison.
  auto direct = handle_->Query(ctx_, dialects::NewPostgres().ListMigrations(kTable));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(missing.error().Message(), direct.error().Message());
  EXPECT_NE(missing.error().Message().find("relation \"vorrel_db_version\" does not exist"),
            std::string::npos)
      << missing.error().Message();

  // A table another program made, with a NULL version between good rows.
  pgt::Exec(*pg_, db_->name(),
            "create table foreign_versions (id serial primary key, version_id bigint, "
            "is_applied boolean); insert into foreign_versions (version_id, is_applied) "
            "values (1, true), (null, true), (3, true)");
  for (int i = 0; i < 20; ++i) {  // a cursor left open would hold its connection
    // Newest first, the row with version 3 is read before the NULL one. A good row already read
    // must not leak out as a partial list.
    auto got = store_->ListMigrations(ctx_, *handle_, "foreign_versions");
    ASSERT_FALSE(got.ok());
    EXPECT_FALSE(got.error().Message().empty());
  }
  pgt::Exec(*pg_, db_->name(), "update foreign_versions set version_id = 2 where id = 2");
  // This table has no tstamp column, so the newest-first order here cannot depend on it. The same
  // handle also still works after the twenty failures.
  EXPECT_EQ(List("foreign_versions"), (Rows{{3, true}, {2, true}, {1, true}}));
}

TEST_F(PostgresStoreTest, NamesGoInAsGiven) {
  pgt::Exec(*pg_, db_->name(), "create schema other");
  // The store does not quote names: a schema prefix or quotation marks are the caller's to supply.
  // The name with "%s" would come out altered if the rendered statement went through a formatter a
  // second time.
  for (std::string_view name :
       {"public.vorrel_db_version", "other.versions", "\"Odd Name\"", "\"50%s\""}) {
    Create(name);
    ASSERT_FALSE(store_->InsertVersionNoTx(ctx_, *handle_, name, 4));
    EXPECT_EQ(List(name), (Rows{{4, true}})) << name;
    ASSERT_FALSE(store_->DeleteVersionNoTx(ctx_, *handle_, name, 4));
    EXPECT_EQ(List(name), Rows{}) << name;
    EXPECT_EQ(Scalar(dialects::NewPostgres().TableExists(name)), "t") << name;
  }
  // Plain SQL with the literal names confirms that the tables were made in the named schema and
  // with the percent sign intact.
  EXPECT_EQ(Scalar("select count(*) from other.versions"), "0");
  EXPECT_EQ(Scalar("select count(*) from \"50%s\""), "0");
}

TEST_F(PostgresStoreTest, GetMigrationTakesTheNewestRow) {
  Create(kTable);
  // Version 9 has an applied row and a later unapplied one, so the expected false can only come
  // from the later row.
  pgt::Exec(*pg_, db_->name(),
            "insert into vorrel_db_version (version_id, is_applied, tstamp) values "
            "(9, true, '2026-04-19 14:16:35.25'), (9, false, '2026-04-20 08:00:00'), "
            "(8, true, '2026-01-01 00:00:00')");
  auto got = store_->GetMigration(ctx_, *handle_, kTable, 9);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got.value()->IsApplied);
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::seconds>(got.value()->Timestamp.time_since_epoch())
          .count(),
      1776672000);  // 2026-04-20 08:00:00 UTC
  // Version 8 has the oldest tstamp in the table, so the choice of the newest row must be made
  // among the rows of the requested version only.
  auto first = store_->GetMigration(ctx_, *handle_, kTable, 8);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(first.value()->IsApplied);

  // A version without rows is an error naming it, not a successful result with a null pointer.
  auto none = store_->GetMigration(ctx_, *handle_, kTable, 10);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "version 10 not found");
  // Version 8 was inserted last, yet 9 is the latest, so the answer does not follow insertion
  // order.
  EXPECT_EQ(Scalar(dialects::NewPostgres().GetLatestVersion(kTable)), "9");
}

}  // namespace
}  // namespace vorrel::legacystore
