#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sql/driver.h"
#include "platform/sql/libpq.h"
#include "platform/sql/pgtest_support.h"
#include "platform/sql/registry.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTxDone = "sql: transaction has already been committed or rolled back";

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pg = platform::testkit::Pg18();
    ASSERT_TRUE(pg) << "needs the pg18 fixture";
    pg_ = *pg;
    dbname_ = platform::testkit::CreateDatabase(pg_, "sql");
    auto db = DatabaseHandle::Open(kPostgresDriverName, platform::testkit::Url(pg_, dbname_));
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = db.value();
  }
  void TearDown() override {
    if (db_) db_->Close().IgnoreError();  // the database is dropped next
    if (!dbname_.empty()) platform::testkit::DropDatabase(pg_, dbname_);
  }
  std::string Scalar(std::string_view sql) {
    return platform::testkit::QueryScalar(pg_, dbname_, sql).value_or("NULL");
  }
  int64_t BackendPid() {
    auto rows = db_->Query(ctx_, "select pg_backend_pid()");
    EXPECT_TRUE(rows.ok()) << rows.error().Message();
    int64_t pid = 0;
    if (rows.ok() && rows.value()->Next()) {
      EXPECT_FALSE(rows.value()->Scan({&pid}));
    }
    return pid;
  }

  PgServer pg_;
  std::string dbname_;
  std::shared_ptr<DatabaseHandle> db_;
  Context ctx_ = Context::Background();
};

TEST(Handle, UnknownDriver) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"postgres", "sql: unknown driver \"postgres\""},
      {"pgx", "sql: unknown driver \"pgx\""},
      {"LIBPQ", "sql: unknown driver \"LIBPQ\""},
      {"", "sql: unknown driver \"\""},
  };
  for (const auto& c : cases) {
    auto db = DatabaseHandle::Open(c.name, "postgres://u@h/db");
    ASSERT_FALSE(db.ok()) << c.name;
    EXPECT_EQ(db.error().Message(), c.message);
  }
}

class NoConnections final : public Driver {
 public:
  Result<std::unique_ptr<DriverConn>> Connect(const Context&, const std::string&) override {
    return New("no connections");
  }
};

// Every call here is refused, so the registry is left as it was.
TEST(Handle, RegisterDriverRefusals) {
  ASSERT_TRUE(detail::LibpqDriverRegistered());
  const struct {
    const char* name;
    std::shared_ptr<Driver> driver;
    const char* message;
  } cases[] = {
      {"", std::make_shared<NoConnections>(), "sql: RegisterDriver with an empty name"},
      {"other", nullptr, "sql: RegisterDriver with a null driver"},
      {"libpq", std::make_shared<NoConnections>(),
       "sql: RegisterDriver called twice for driver libpq"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegisterDriver(c.name, c.driver).Message(), c.message) << c.name;
  }
  auto other = DatabaseHandle::Open("other", "postgres://u@h/db");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(), "sql: unknown driver \"other\"");
}

// The libpq driver is registered under the name "libpq".
TEST_F(HandleTest, TheLibpqDriverOpensUnderItsName) {
  EXPECT_EQ(kPostgresDriverName, "libpq");
  auto db = DatabaseHandle::Open("libpq", platform::testkit::Url(pg_, dbname_));
  ASSERT_TRUE(db.ok()) << db.error().Message();
  auto rows = db.value()->Query(ctx_, "select 41 + 1");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  int64_t got = 0;
  ASSERT_TRUE(rows.value()->Next());
  EXPECT_FALSE(rows.value()->Scan({&got}));
  EXPECT_EQ(got, 42);
  EXPECT_FALSE(db.value()->Close());
}

TEST_F(HandleTest, SimpleQueryRunsEveryCommandAndGivesTheFirstError) {
  ASSERT_FALSE(db_->Exec(ctx_,
                         "create table t (x int); insert into t values (1); "
                         "insert into t values (2)"));
  EXPECT_EQ(Scalar("select count(*) from t"), "2");
  Error err = db_->Exec(ctx_, "select 1; select 1/0; select nosuchcolumn");
  EXPECT_EQ(err.Message(), "ERROR: division by zero (SQLSTATE 22012)");
  // The connection is fine afterwards.
  EXPECT_FALSE(db_->Exec(ctx_, "select 1"));
}

// libpq takes texts as C strings: a NUL would cut the statement short and the
// server would run the part before it. Such a text is refused on every road,
// nothing reaches the server, and the connection and transaction go on.
TEST_F(HandleTest, TextsHoldingANulByteAreRefusedAndNothingIsSent) {
  using std::string_literals::operator""s;
  ASSERT_FALSE(db_->Exec(ctx_, "create table t (x int, s text)"));
  struct Case {
    std::string text;
    std::optional<std::string> value;  // bound to $1 when set
    std::string want;
  } cases[] = {
      {"insert into t values (1, 'a')\0, (2, 'b')"s, std::nullopt,
       "sql: the statement holds a NUL byte (at offset 29) and was not sent"},
      {"\0insert into t values (1, 'a')"s, std::nullopt,
       "sql: the statement holds a NUL byte (at offset 0) and was not sent"},
      {"insert into t values (1, $1)\0, (2, 'b')"s, "a",
       "sql: the statement holds a NUL byte (at offset 28) and was not sent"},
      {"insert into t values (1, $1)", "a\0b"s,
       "sql: value $1 holds a NUL byte, which a text cannot"},
  };
  enum Road { kExec, kQuery, kTxExec, kTxQuery };
  const char* const kRoadNames[] = {"handle exec", "handle query", "tx exec", "tx query"};
  const int64_t pid = BackendPid();
  for (const Case& c : cases) {
    for (Road road : {kExec, kQuery, kTxExec, kTxQuery}) {
      SCOPED_TRACE(::testing::Message() << kRoadNames[road] << ": " << c.want);
      auto send = [&](auto& on) -> Error {
        if (road == kQuery || road == kTxQuery) {
          auto rows = c.value ? on.Query(ctx_, c.text, {Value(*c.value)}) : on.Query(ctx_, c.text);
          return rows.ok() ? Error() : rows.error();
        }
        return c.value ? on.Exec(ctx_, c.text, {Value(*c.value)}) : on.Exec(ctx_, c.text);
      };
      if (road == kExec || road == kQuery) {
        EXPECT_EQ(send(*db_).Message(), c.want);
      } else {
        auto tx = db_->BeginTx(ctx_);
        ASSERT_TRUE(tx.ok()) << tx.error().Message();
        EXPECT_EQ(send(*tx.value()).Message(), c.want);
        EXPECT_FALSE(tx.value()->Exec(ctx_, "select 1")) << "the transaction was not aborted";
        EXPECT_FALSE(tx.value()->Commit());
      }
      EXPECT_EQ(BackendPid(), pid) << "the connection was given up";
    }
  }
  EXPECT_EQ(Scalar("select count(*) from t"), "0");
}

// Exec reads the rows it drops one at a time; the command tag that a commit
// is judged by, and the first error of a simple query, come through as ever.
TEST_F(HandleTest, ExecGivesTheLastTagAndTheFirstErrorWhateverTheRows) {
  auto conn = detail::PgConn::Connect(ctx_, platform::testkit::Url(pg_, dbname_));
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  detail::PgConn& c = *conn.value();
  struct Case {
    const char* text;
    std::optional<std::string> value;  // bound to $1 when set
    const char* error;                 // empty: none
    const char* tag;                   // after the call
  } cases[] = {
      {"select g from generate_series(1, 3) g", std::nullopt, "", "SELECT 3"},
      {"select g, $1::text from generate_series(1, 4) g", "x", "", "SELECT 4"},
      {"select where false", std::nullopt, "", "SELECT 0"},
      {"select 1; select g from generate_series(1, 5) g; create table t (x int)", std::nullopt, "",
       "CREATE TABLE"},
      {"create table u (x int); select g from generate_series(1, 2) g", std::nullopt, "",
       "SELECT 2"},
      {"-- nothing", std::nullopt, "", ""},
      // The second command fails after some of its rows came.
      {"select g from generate_series(1, 3) g; select 1 / (3 - g) from generate_series(1, 5) g",
       std::nullopt, "ERROR: division by zero (SQLSTATE 22012)", "SELECT 3"},
      {"begin; select 1/0; select 1", std::nullopt, "ERROR: division by zero (SQLSTATE 22012)",
       "BEGIN"},
      {"commit", std::nullopt, "", "ROLLBACK"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<Value> values;
    if (k.value) values.emplace_back(*k.value);
    Error err = c.Exec(ctx_, k.text, values);
    EXPECT_EQ(err.Message(), k.error);
    EXPECT_EQ(c.LastCommandTag(), k.tag);
  }
  EXPECT_TRUE(c.Reusable());
  EXPECT_EQ(Scalar("select count(*) from pg_class where relname in ('t', 'u')"), "2");
}

TEST_F(HandleTest, BoundValuesRoundTrip) {
  ASSERT_FALSE(db_->Exec(ctx_, "create table v (n bigint, b boolean, s text)"));
  struct Row {
    int64_t n;
    bool b;
    std::string s;
  } rows[] = {{std::numeric_limits<int64_t>::min(), true, "it's \"quoted\"; drop table v"},
              {std::numeric_limits<int64_t>::max(), false, "$1"},
              {0, true, ""}};
  for (const Row& r : rows)
    ASSERT_FALSE(
        db_->Exec(ctx_, "insert into v values ($1, $2, $3)", {Value(r.n), Value(r.b), Value(r.s)}));
  auto q = db_->Query(ctx_, "select n, b, s from v order by n");
  ASSERT_TRUE(q.ok()) << q.error().Message();
  Row sorted[] = {rows[0], rows[2], rows[1]};
  for (const Row& want : sorted) {
    ASSERT_TRUE(q.value()->Next());
    Row got{};
    ASSERT_FALSE(q.value()->Scan({&got.n, &got.b, &got.s}));
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.s, want.s);
  }
  EXPECT_FALSE(q.value()->Next());
  EXPECT_FALSE(q.value()->Err());
  EXPECT_FALSE(q.value()->Close());
  EXPECT_FALSE(q.value()->Close());
}

TEST_F(HandleTest, ScanRefusesWhatDoesNotConvert) {
  struct Case {
    const char* sql;
    bool as_int;  // scan one int64, else one bool
    const char* want;
  } cases[] = {
      {"select null::bigint as v", true,
       "sql: Scan error on column index 0, name \"v\": cannot scan NULL into int64"},
      {"select null::boolean as v", false,
       "sql: Scan error on column index 0, name \"v\": cannot scan NULL into bool"},
      {"select 'abc' as v", true,
       "sql: Scan error on column index 0, name \"v\": cannot convert \"abc\" into int64"},
      {"select 99999999999999999999 as v", true,
       "sql: Scan error on column index 0, name \"v\": cannot convert \"99999999999999999999\" "
       "into int64"},
      {"select 1 as v", false,
       "sql: Scan error on column index 0, name \"v\": cannot convert \"1\" into bool"},
      {"select 1, 2", true, "sql: expected 2 destination arguments in Scan, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = db_->Query(ctx_, c.sql);
    ASSERT_TRUE(q.ok()) << q.error().Message();
    ASSERT_TRUE(q.value()->Next());
    int64_t n = 0;
    bool b = false;
    Error err = c.as_int ? q.value()->Scan({&n}) : q.value()->Scan({&b});
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST_F(HandleTest, TransactionsCommitAndRollBack) {
  ASSERT_FALSE(db_->Exec(ctx_, "create table t (x bigint)"));
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    ASSERT_FALSE(tx.value()->Exec(ctx_, "insert into t values ($1)", {Value(int64_t{1})}));
    auto q = tx.value()->Query(ctx_, "select count(*) from t");
    ASSERT_TRUE(q.ok() && q.value()->Next());
    int64_t n = 0;
    ASSERT_FALSE(q.value()->Scan({&n}));
    EXPECT_EQ(n, 1) << "a transaction sees its own rows";
    EXPECT_FALSE(tx.value()->Rollback());
    EXPECT_EQ(tx.value()->Exec(ctx_, "select 1").Message(), kTxDone);
    EXPECT_EQ(tx.value()->Commit().Message(), kTxDone);
    EXPECT_EQ(tx.value()->Rollback().Message(), kTxDone);
  }
  EXPECT_EQ(Scalar("select count(*) from t"), "0");
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    ASSERT_FALSE(tx.value()->Exec(ctx_, "insert into t values (2)"));
    // Dropped while open: rolled back.
  }
  EXPECT_EQ(Scalar("select count(*) from t"), "0");
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx.ok()) << tx.error().Message();
    ASSERT_FALSE(tx.value()->Exec(ctx_, "insert into t values (3)"));
    EXPECT_FALSE(tx.value()->Commit());
    EXPECT_EQ(tx.value()->Commit().Message(), kTxDone);
  }
  EXPECT_EQ(Scalar("select x from t"), "3");
}

TEST_F(HandleTest, FailedStatementAbortsTheTransaction) {
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().Message();
  EXPECT_EQ(tx.value()->Exec(ctx_, "select * from nosuchtable").Message(),
            "ERROR: relation \"nosuchtable\" does not exist (SQLSTATE 42P01)");
  EXPECT_EQ(tx.value()->Exec(ctx_, "select 1").Message(),
            "ERROR: current transaction is aborted, commands ignored until end of transaction "
            "block (SQLSTATE 25P02)");
  EXPECT_FALSE(tx.value()->Rollback());

  auto tx2 = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx2.ok()) << tx2.error().Message();
  EXPECT_TRUE(tx2.value()->Exec(ctx_, "select 1/0"));
  EXPECT_EQ(tx2.value()->Commit().Message(), "sql: commit unexpectedly resulted in rollback");
}

TEST_F(HandleTest, IdleConnectionsAreReusedButNotOnesLeftInATransaction) {
  const int64_t pid = BackendPid();
  EXPECT_EQ(BackendPid(), pid);
  ASSERT_FALSE(db_->Exec(ctx_, "begin"));
  const int64_t next = BackendPid();
  EXPECT_NE(next, pid) << "a connection left inside a transaction came back";
  EXPECT_EQ(BackendPid(), next);
}

TEST_F(HandleTest, DeadlineDuringAStatementCancelsItOnTheServer) {
  const std::string app = platform::testkit::UniqueDatabaseName("sqlcancel");
  ScopedEnv env("PGAPPNAME", app);
  auto db = DatabaseHandle::Open(kPostgresDriverName, platform::testkit::Url(pg_, dbname_));
  ASSERT_TRUE(db.ok());
  ASSERT_FALSE(db.value()->Exec(ctx_, "select 1"));  // connected
  const auto timeout = std::chrono::milliseconds(300);
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  const auto start = Clock::now();
  Error err = db.value()->Exec(ctx, "select pg_sleep(30)");
  const auto took = Clock::now() - start;
  cancel();
  EXPECT_EQ(err.Message(), "failed to read the server's answer: context deadline exceeded");
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded()));
  EXPECT_LT(took, timeout + std::chrono::milliseconds(200));
  // The interrupted connection is dropped and its statement stopped.
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
  EXPECT_FALSE(db.value()->Exec(ctx_, "select 1"));
  db.value()->Close().IgnoreError();  // not what this test is about
}

TEST_F(HandleTest, ApplicationNameAndClose) {
  const std::string app = platform::testkit::UniqueDatabaseName("sqlapp");
  ScopedEnv env("PGAPPNAME", app);
  auto db = DatabaseHandle::Open(kPostgresDriverName, platform::testkit::Url(pg_, dbname_));
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(Sessions(pg_, app), 0) << "opening a handle connects";
  ASSERT_FALSE(db.value()->Exec(ctx_, "select 1"));
  EXPECT_EQ(Sessions(pg_, app), 1);
  EXPECT_FALSE(db.value()->Close());
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
  EXPECT_EQ(db.value()->Exec(ctx_, "select 1").Message(), "sql: database is closed");
}

// One handle used by several threads at once: statements with values built
// at run time, queries, and transactions that commit or roll back.
TEST_F(HandleTest, ConcurrentUseFromSeveralThreads) {
  const std::string app = platform::testkit::UniqueDatabaseName("sqlconc");
  ScopedEnv env("PGAPPNAME", app);
  auto opened = DatabaseHandle::Open(kPostgresDriverName, platform::testkit::Url(pg_, dbname_));
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  DatabaseHandle& db = *opened.value();
  ASSERT_FALSE(db.Exec(ctx_, "create table c (thread bigint, i bigint, in_tx boolean)"));
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::string> failures[kThreads];
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&db, &failures, t, this] {
        auto fail = [&](const std::string& what) { failures[t].push_back(what); };
        for (int64_t i = 0; i < kRounds; ++i) {
          std::vector<Value> row;
          for (int64_t v : {int64_t{t}, i}) row.emplace_back(v);
          row.emplace_back(false);
          if (Error e = db.Exec(ctx_, "insert into c values ($1, $2, $3)", row))
            fail("exec: " + e.Message());

          auto rows = db.Query(ctx_, "select $1::bigint * 1000 + $2::bigint",
                               {Value(int64_t{t}), Value(i)});
          int64_t got = -1;
          if (!rows.ok())
            fail("query: " + rows.error().Message());
          else if (!rows.value()->Next() || rows.value()->Scan({&got}) ||
                   got != int64_t{t} * 1000 + i)
            fail("query gave " + std::to_string(got));

          auto tx = db.BeginTx(ctx_);
          if (!tx.ok()) {
            fail("begin: " + tx.error().Message());
            continue;
          }
          if (Error e = tx.value()->Exec(ctx_, "insert into c values ($1, $2, true)",
                                         {Value(int64_t{t}), Value(i)}))
            fail("tx exec: " + e.Message());
          // Even rounds commit, odd ones roll back.
          if (Error e = i % 2 == 0 ? tx.value()->Commit() : tx.value()->Rollback())
            fail("end: " + e.Message());
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  const std::string all = std::to_string(kThreads * kRounds);
  EXPECT_EQ(Scalar("select count(distinct (thread, i)) from c where not in_tx"), all);
  EXPECT_EQ(Scalar("select count(*) from c where in_tx"), std::to_string(kThreads * kRounds / 2));
  EXPECT_EQ(Scalar("select count(*) from c where in_tx and i % 2 = 1"), "0");
  const int open = Sessions(pg_, app);
  EXPECT_GE(open, 1);
  EXPECT_LE(open, kThreads) << "more connections than callers at once";
  EXPECT_FALSE(db.Close());
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
}

TEST_F(HandleTest, ConnectErrorsComeFromTheFirstStatement) {
  const int closed = ClosedPort();
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {UrlWithPassword(pg_, "n0t-the-Password", pg_.port),
       "failed to connect to `user=" + pg_.user + " database=" + pg_.database +
           "`: 127.0.0.1:" + std::to_string(pg_.port) +
           " (127.0.0.1): server error: FATAL: password authentication failed for user \"" +
           pg_.user + "\" (SQLSTATE 28P01)"},
      {UrlWithPassword(pg_, "n0t-the-Password", closed),
       "failed to connect to `user=" + pg_.user + " database=" + pg_.database +
           "`: 127.0.0.1:" + std::to_string(closed) + " (127.0.0.1): Connection refused"},
      {"postgres://u:n0t-the-Password@127.0.0.1:99999/db",
       "cannot parse `postgres://u:xxxxx@127.0.0.1:99999/db`: invalid port (invalid port number: "
       "\"99999\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto db = DatabaseHandle::Open(kPostgresDriverName, c.url);
    ASSERT_TRUE(db.ok()) << "opening reads nothing";
    EXPECT_EQ(db.value()->Exec(ctx_, "select 1").Message(), c.want);
  }
}

}  // namespace
}  // namespace platform::sql
