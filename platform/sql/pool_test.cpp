/*
 * Runs the pool against a real PostgreSQL server and against local ports that stay silent or
 * refuse. Most tests that count connections give the pool a unique application name through
 * PGAPPNAME, then compare the pool's own counters with the sessions the server reports under that
 * name. The name is set before the pool is created, because creation completes the URL from
 * libpq's environment. Since a backend ends slightly after its client, checks for zero sessions
 * after a close poll instead of asking once.
 */
#include "platform/sql/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
  // A fatal assertion here makes gtest skip the test body, so no test runs with an empty pg_.
  void SetUp() override {
    auto pg = platform::testkit::Pg18();
    ASSERT_TRUE(pg) << "needs the pg18 fixture";
    pg_ = *pg;
  }
  PgServer pg_;
};

// Follows one connection through its life: none after New, one opened by the first ping, the same
// one reused by the second, none after Close.
TEST_F(PoolTest, PingOpensOneConnectionThatCloseEnds) {
  const std::string app = platform::testkit::UniqueDatabaseName("pool");
  ScopedEnv env("PGAPPNAME", app);
  auto pool = ConnectionPool::New(Context::Background(), platform::testkit::Url(pg_, pg_.database));
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_EQ(pool.value()->Stat().total, 0u);
  EXPECT_EQ(Sessions(pg_, app), 0) << "creating a pool connects";

  // Two pings in turn: the first leaves its connection idle and the second takes it, so both the
  // idle count and the server's count are 1 rather than 2.
  for (int i = 0; i < 2; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    Error err = pool.value()->Ping(ctx);
    cancel();
    ASSERT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(pool.value()->Stat().idle, 1u);
  EXPECT_EQ(Sessions(pg_, app), 1);

  pool.value()->Close();
  // A second Close must return quietly; the pool's once_flag makes it do nothing.
  pool.value()->Close();
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
  // An Error is true when it holds a failure, so this expects the ping to be refused.
  EXPECT_TRUE(pool.value()->Ping(Context::Background()));
}

// Pins the whole error text for two failures: a server that answers and rejects the password, and
// a port where nothing listens. Creation succeeds in both cases, as the pool doesn't connect until
// the ping.
TEST_F(PoolTest, ConnectFailures) {
  const std::string prefix =
      "failed to connect to `user=" + pg_.user + " database=" + pg_.database + "`: ";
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
    // The password is part of the URL, so this checks that it doesn't leak into the message.
    EXPECT_EQ(err.Message().find("Passw0rd"), std::string::npos);
    // Acquire counted the attempt before connecting; zero shows that the failure took it back.
    EXPECT_EQ(pool.value()->Stat().total, 0u);
  }
}

// The listener lets the TCP connection be made but never answers the login, so the ping waits
// until its deadline. The error must be the Context's own, without the "failed to connect" prefix
// that other connection failures carry.
TEST_F(PoolTest, DeadlineWhileConnectingIsTheContextsOwnError) {
  SilentListener silent;
  auto pool = ConnectionPool::New(Context::Background(), UrlWithPassword(pg_, "pw", silent.port()));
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
  // The ping may not give up early nor overrun by much: with a timeout of 300 ms it must take at
  // least 300 and less than 500 ms.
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
  // Far longer than the 2 seconds given to libpq, so the Context cannot be what ends the wait.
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
  // The URL names no host or port, so both come from the service file and point at the listener,
  // which would notice a connection made during creation.
  auto pool = ConnectionPool::New(Context::Background(),
                                  "postgres://" + pg_.user + "@/" + pg_.database + "?service=here");
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_FALSE(silent.Connected());
}

// Cancels from a second thread while the ping is blocked on a server that never answers. The 50 ms
// delay gives the ping time to start waiting; without a working cancel it would hang, since this
// Context has no deadline.
TEST_F(PoolTest, CancelWhileConnecting) {
  SilentListener silent;
  auto pool = ConnectionPool::New(Context::Background(), UrlWithPassword(pg_, "pw", silent.port()));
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

// What ends a pooled connection other than Close. The limits are set so
// that only the one named can apply while the test runs.
TEST_F(PoolTest, ConnectionsPastTheirLimitsAreClosedAndNotReused) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    ConnectionPool::Options options;
  } cases[] = {
      {"idle longer than max_idle, found by the check",
       {.check_period = milliseconds(20), .max_idle = milliseconds(50), .max_lifetime = hours(1)}},
      {"open longer than max_lifetime, found idle by the check",
       {.check_period = milliseconds(20), .max_idle = hours(1), .max_lifetime = milliseconds(200)}},
      {"past max_lifetime when given back; the check never runs",
       {.check_period = hours(1), .max_idle = hours(1), .max_lifetime = Clock::duration::zero()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string app = platform::testkit::UniqueDatabaseName("poollimit");
    ScopedEnv env("PGAPPNAME", app);
    auto pool = ConnectionPool::New(Context::Background(),
                                    platform::testkit::Url(pg_, pg_.database), c.options);
    ASSERT_TRUE(pool.ok()) << pool.error().Message();
    // A second round shows that the pool still works after dropping a connection and opens another
    // instead of handing out the closed one.
    for (int round = 0; round < 2; ++round) {
      // Each round needs a new connection: the last one is gone.
      Error err = pool.value()->Ping(Context::Background());
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
      // Can be read without waiting: both the check and Release have lowered the count by the time
      // the sessions are seen to be gone and Ping has returned.
      EXPECT_EQ(pool.value()->Stat().total, 0u);
    }
  }
}

// The URL is usable, so the Context must be what makes creation fail. One Context is cancelled and
// the other has a deadline of now, already past when New looks at it; each must give its own
// error.
TEST_F(PoolTest, CreationUnderAContextAlreadyDoneFails) {
  auto [canceled, cancel] = WithCancel(Context::Background());
  cancel();
  auto [expired, release] = WithDeadline(Context::Background(), Clock::now());
  struct Case {
    Context ctx;
    const Error& want;
  } cases[] = {{canceled, ErrCanceled()}, {expired, ErrDeadlineExceeded()}};
  for (const Case& c : cases) {
    auto pool = ConnectionPool::New(c.ctx, platform::testkit::Url(pg_, pg_.database));
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().Message(), c.want.Message());
    EXPECT_TRUE(Is(pool.error(), c.want));
  }
  release();
}

// Callers that find no idle connection open their own, so the pool holds no
// more connections than were in use at once.
TEST_F(PoolTest, ConcurrentPingsShareAtMostOneConnectionPerCaller) {
  const std::string app = platform::testkit::UniqueDatabaseName("poolconc");
  ScopedEnv env("PGAPPNAME", app);
  auto created =
      ConnectionPool::New(Context::Background(), platform::testkit::Url(pg_, pg_.database));
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ConnectionPool& pool = *created.value();
  // 8 threads make 25 pings each, 200 in all, yet at most 8 connections can be in use at once, so
  // the final total must lie between 1 and 8.
  constexpr int kThreads = 8, kPings = 25;
  // One list per thread, written by that thread alone and read after the join, so no lock is
  // needed.
  std::vector<std::string> failures[kThreads];
  {
    // The jthreads join when this scope ends, so the checks below see every ping finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&pool, &failures, t] {
        for (int i = 0; i < kPings; ++i) {
          auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
          if (Error e = pool.Ping(ctx)) failures[t].push_back(e.Message());
          cancel();
          // Stat reads both numbers under one lock, so even in mid-run the idle ones cannot exceed
          // the total.
          const auto stat = pool.Stat();
          if (stat.idle > stat.total) failures[t].push_back("more idle than open");
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  const auto stat = pool.Stat();
  EXPECT_EQ(stat.idle, stat.total) << "a connection was not given back";
  EXPECT_GE(stat.total, 1u);
  EXPECT_LE(stat.total, static_cast<size_t>(kThreads));
  // Asked once, without polling: no limit has been reached, so no connection should be in the
  // middle of closing.
  EXPECT_EQ(Sessions(pg_, app), static_cast<int>(stat.total));
  pool.Close();
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
}

// A Close while others ping: every ping either succeeds or finds the pool
// closed, and no connection outlives the pool.
TEST_F(PoolTest, CloseWhilePingingLeavesNoConnection) {
  const std::string app = platform::testkit::UniqueDatabaseName("poolclose");
  ScopedEnv env("PGAPPNAME", app);
  auto created =
      ConnectionPool::New(Context::Background(), platform::testkit::Url(pg_, pg_.database));
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ConnectionPool& pool = *created.value();
  constexpr int kThreads = 6;
  std::vector<std::string> failures[kThreads];
  // Shared by the threads and read by the main one, which holds back Close until 12 pings (2 * 6)
  // have succeeded, so that the pool is busy when it closes.
  std::atomic<int> pings{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (;;) {
          Error e = pool.Ping(Context::Background());
          if (!e) {
            ++pings;
            continue;
          }
          // "closed pool" is the expected way out of the loop; other errors are recorded, and
          // either kind ends the thread.
          if (e.Message() != "closed pool") failures[t].push_back(e.Message());
          return;
        }
      });
    }
    while (pings < 2 * kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called before the threads are joined, since they ping until they find the pool closed. Close
    // takes the idle connections; one still in use is closed by its own Release.
    pool.Close();
  }
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  // Zero is certain only after the join: a ping caught by Close is counted until it gives its
  // connection back.
  EXPECT_EQ(pool.Stat().total, 0u);
  EXPECT_EQ(pool.Stat().idle, 0u);
  EXPECT_EQ(AwaitSessions(pg_, app, 0), 0);
}

// The port is a word, not a number, so parsing fails in New rather than at the first ping. The
// message quotes the URL with the password masked as xxxxx.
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
