#include "platform/sql/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sql/pgtest_support.h"
#include "platform/testing/process.h"

namespace platform::sql {
namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pg = platform::testkit::Pg18();
    ASSERT_TRUE(pg) << "needs the pg18 fixture";
    pg_ = *pg;
  }
  PgServer pg_;
};

TEST_F(PoolTest, PingOpensOneConnectionThatCloseEnds) {
  const std::string app = platform::testkit::UniqueDatabaseName("pool");
  ScopedEnv env("PGAPPNAME", app);
  auto pool = ConnectionPool::New(Context::Background(), platform::testkit::Url(pg_, pg_.database));
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_EQ(pool.value()->Stat().total, 0u);
  EXPECT_EQ(Sessions(pg_, app), 0) << "creating a pool connects";

  for (int i = 0; i < 2; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    Error err = pool.value()->Ping(ctx);
    cancel();
    ASSERT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(pool.value()->Stat().idle, 1u);
  EXPECT_EQ(Sessions(pg_, app), 1);

  pool.value()->Close();
  pool.value()->Close();
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
  EXPECT_TRUE(pool.value()->Ping(Context::Background()));
}

TEST_F(PoolTest, ConnectFailures) {
  const std::string prefix = "failed to connect to `user=" + pg_.user + " database=" + pg_.database +
                             "`: ";
  const int closed = ClosedPort();
  struct Case {
    std::string url;
    std::string want;  // the whole text, or its start when `prefix_only`
    bool prefix_only;
  } cases[] = {
      {UrlWithPassword(pg_, "wrong-Passw0rd", pg_.port),
       prefix + "127.0.0.1:" + std::to_string(pg_.port) +
           " (127.0.0.1): server error: FATAL: password authentication failed for user \"" +
           pg_.user + "\" (SQLSTATE 28P01)",
       false},
      {UrlWithPassword(pg_, "wrong-Passw0rd", closed),
       prefix + "127.0.0.1:" + std::to_string(closed) + " (127.0.0.1): Connection refused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto pool = ConnectionPool::New(Context::Background(), c.url);
    ASSERT_TRUE(pool.ok()) << pool.error().Message();
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    Error err = pool.value()->Ping(ctx);
    cancel();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(err.Message().find("Passw0rd"), std::string::npos);
    EXPECT_EQ(pool.value()->Stat().total, 0u);
  }
}

TEST_F(PoolTest, DeadlineWhileConnectingIsTheContextsOwnError) {
  SilentListener silent;
  auto pool = ConnectionPool::New(Context::Background(),
                                  UrlWithPassword(pg_, "pw", silent.port()));
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  const auto timeout = std::chrono::milliseconds(300);
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  const auto start = Clock::now();
  Error err = pool.value()->Ping(ctx);
  const auto took = Clock::now() - start;
  cancel();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "context deadline exceeded");
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded()));
  EXPECT_GE(took, timeout);
  EXPECT_LT(took, timeout + std::chrono::milliseconds(200));
}

// libpq's own connect timeout cuts the wait for a login that never comes;
// the address's cause says so.
TEST_F(PoolTest, LoginThatStallsPastTheConnectTimeoutNamesTheTimeout) {
  SilentListener silent;
  ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
  auto pool = ConnectionPool::New(Context::Background(), UrlWithPassword(pg_, "pw", silent.port()));
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  Error err = pool.value()->Ping(ctx);
  cancel();
  const std::string port = std::to_string(silent.port());
  EXPECT_EQ(err.Message(), "failed to connect to `user=" + pg_.user + " database=" + pg_.database +
                               "`: 127.0.0.1:" + port + " (127.0.0.1): timeout expired");
}

// Completing the URL from a service file, as libpq does, contacts no host.
TEST_F(PoolTest, CreationWithAServiceSendsNothing) {
  SilentListener silent;
  platform::testkit::TempDir dir;
  dir.Write("pg_service.conf", "[here]\nhost=127.0.0.1\nport=" + std::to_string(silent.port()) +
                                   "\nsslmode=disable\n");
  ScopedEnv file("PGSERVICEFILE", dir.path() + "/pg_service.conf");
  auto pool = ConnectionPool::New(Context::Background(),
                                  "postgres://" + pg_.user + "@/" + pg_.database + "?service=here");
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_FALSE(silent.Connected());
}

TEST_F(PoolTest, CancelWhileConnecting) {
  SilentListener silent;
  auto pool = ConnectionPool::New(Context::Background(),
                                  UrlWithPassword(pg_, "pw", silent.port()));
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c();
  });
  Error err = pool.value()->Ping(ctx);
  canceller.join();
  EXPECT_EQ(err.Message(), "context canceled");
}

TEST_F(PoolTest, BackgroundCheckClosesIdleConnections) {
  const std::string app = platform::testkit::UniqueDatabaseName("poolidle");
  ScopedEnv env("PGAPPNAME", app);
  ConnectionPool::Options opts;
  opts.check_period = std::chrono::milliseconds(20);
  opts.max_idle = std::chrono::milliseconds(50);
  auto pool = ConnectionPool::New(Context::Background(), platform::testkit::Url(pg_, pg_.database),
                                  opts);
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  Error err = pool.value()->Ping(Context::Background());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
  EXPECT_EQ(pool.value()->Stat().total, 0u);
  // The next ping opens a new connection.
  err = pool.value()->Ping(Context::Background());
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(PoolTest, UnusableUrlIsRefusedAtCreation) {
  auto pool = ConnectionPool::New(Context::Background(),
                                  "postgres://" + pg_.user + ":s3cret-pw@127.0.0.1:port/db");
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().Message(),
            "cannot parse `postgres://" + pg_.user +
                ":xxxxx@127.0.0.1:port/db`: invalid port (invalid integer value \"port\" for "
                "connection option \"port\")");
}

}  // namespace
}  // namespace platform::sql
