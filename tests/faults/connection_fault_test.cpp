// Connections that fail under a running start-up: the server gone between
// the ping and the migrations, and a migration's connection cut by the
// server while its transaction is open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/testing/loopback.h"
#include "tests/faults/faults_support.h"

namespace ambrel::faults {
namespace {

using platform::testkit::PgServer;
using platform::testkit::QueryRows;
using platform::testkit::RunResult;
using platform::testkit::TempDir;
using platform::testkit::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// A loopback listener that relays its first connection to 127.0.0.1:target
// and closes as soon as it has accepted it, so that every later connection
// is refused: to a client the server answers once and then is gone.
class FirstConnectionProxy {
 public:
  explicit FirstConnectionProxy(int target) : target_(target) {
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot set up the proxy");
    thread_ = std::thread([this] { Serve(); });
  }
  ~FirstConnectionProxy() {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  int port() const { return listener_.port(); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  // Waits until `fd` is readable; false when woken to stop.
  bool Wait(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void Serve() {
    if (!Wait(listener_.fd())) return;
    const int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    listener_.Close();
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(target_);
    if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      Relay(client, server);
    }
    if (server >= 0) close(server);
    close(client);
  }

  // Copies bytes both ways until either side closes or the proxy stops.
  void Relay(int a, int b) {
    char buf[16384];
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents & POLLIN) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(fds[1 - i].fd, buf + done, static_cast<size_t>(n - done));
          if (w <= 0) return;
          done += w;
        }
      }
    }
  }

  int target_;
  platform::testkit::LoopbackListener listener_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

TEST(ConnectionFault, ServerGoneBetweenPingAndMigrations) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  for (const char* app_env : {"production", ""}) {
    SCOPED_TRACE(std::string("APP_ENV=") + app_env);
    TestDatabase db(*pg, "gone");
    TempDir dir;
    FirstConnectionProxy proxy(pg->port);
    auto env = EnvFor(*pg, db.name());
    env["DB_PORT"] = std::to_string(proxy.port());
    if (*app_env != '\0') env["APP_ENV"] = app_env;
    auto r = platform::testkit::RunProgram(kApi, {}, env, dir.path(), kRunTimeout);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_NE(lines[1].find("successfully connected to database"), std::string::npos) << r.err;
    // The version table's check lists the table and, that failing, tries
    // to create it: both errors, joined.
    const std::string refused =
        "failed to connect to `user=" + pg->user + " database=" + db.name() +
        "`: 127.0.0.1:" + std::to_string(proxy.port()) + " (127.0.0.1): Connection refused";
    EXPECT_EQ(PlainMessage(lines[2]), "run vorrel up: " + refused + "; " + refused) << r.err;
    EXPECT_FALSE(RelationExists(*pg, db.name(), "vorrel_db_version"));
    EXPECT_FALSE(RelationExists(*pg, db.name(), "users"));
  }
}

// Waits until a session of `db` other than the caller's sleeps in
// pg_sleep, and terminates it. Returns whether it found one.
bool TerminateSleeper(const PgServer& pg, const std::string& db) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    auto r =
        platform::testkit::Query(pg, db,
                                 "select pg_terminate_backend(pid) from pg_stat_activity"
                                 " where datname = current_database() and wait_event = 'PgSleep'"
                                 " and pid <> pg_backend_pid()");
    if (r.ok && r.rows.size() == 1 && r.rows[0][0] == "t") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Three migrations in m/ of `dir`; the second writes, then sleeps in its
// transaction.
void WriteCutMigrations(const TempDir& dir) {
  dir.Write("m/1_table.sql", "-- +vorrel Up\ncreate table cut_rows (step int not null);\n");
  dir.Write("m/2_slow.sql",
            "-- +vorrel Up\n"
            "insert into cut_rows values (2);\n"
            "create table cut_side (x int);\n"
            "select pg_sleep(3);\n"
            "insert into cut_rows values (2);\n");
  dir.Write("m/3_after.sql", "-- +vorrel Up\ninsert into cut_rows values (3);\n");
}

// vorrel-up over m/ of `dir`, its connection terminated by the server while
// the second migration sleeps.
RunResult RunAndTerminate(const PgServer& pg, const TestDatabase& db, const TempDir& dir) {
  RunResult r;
  std::thread runner([&] { r = RunVorrelUp(db.url(), "m", dir.path()); });
  const bool terminated = TerminateSleeper(pg, db.name());
  runner.join();
  EXPECT_TRUE(terminated) << r.err;
  return r;
}

constexpr char kSlowFailure[] =
    "ERROR 2_slow.sql: failed to run SQL migration: failed to execute SQL query "
    "\"select pg_sleep(3);\": ";

TEST(ConnectionFault, MigrationConnectionTerminatedLeavesNothingAndIsRetried) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "cut");
  TempDir dir;
  WriteCutMigrations(dir);

  RunResult first = RunAndTerminate(*pg, db, dir);
  EXPECT_EQ(first.exit_code, 1) << first.err;
  const std::string failure = LastPlainMessage(first.err);
  EXPECT_EQ(failure.rfind(kSlowFailure, 0), 0u) << first.err;
  EXPECT_NE(failure.find("terminating connection due to administrator command"), std::string::npos)
      << first.err;
  EXPECT_EQ(QueryRows(*pg, db.name(), "select version_id::text from vorrel_db_version order by id"),
            (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(QueryRows(*pg, db.name(), "select step::text from cut_rows"), Rows{});
  EXPECT_FALSE(RelationExists(*pg, db.name(), "cut_side"));

  RunResult second = RunVorrelUp(db.url(), "m", dir.path());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(LastPlainMessage(second.err), "vorrel: successfully migrated database to version: 3");
  EXPECT_EQ(QueryRows(*pg, db.name(), "select version_id::text from vorrel_db_version order by id"),
            (Rows{{"0"}, {"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(QueryRows(*pg, db.name(), "select step::text from cut_rows order by step"),
            (Rows{{"2"}, {"2"}, {"3"}}));
}

// The server says why it ends the session before it closes the connection;
// that is an error reported by the server and reads like one.
TEST(ConnectionFault, TerminationReadsAsTheServersError) {
  auto pg = platform::testkit::Pg18();
  ASSERT_TRUE(pg) << "needs the pg18 fixture";
  TestDatabase db(*pg, "cutmsg");
  TempDir dir;
  WriteCutMigrations(dir);
  RunResult r = RunAndTerminate(*pg, db, dir);
  EXPECT_EQ(LastPlainMessage(r.err),
            std::string(kSlowFailure) +
                "FATAL: terminating connection due to administrator command (SQLSTATE 57P01)")
      << r.err;
}

}  // namespace
}  // namespace ambrel::faults
