#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/testing/env.h"
#include "platform/testing/loopback.h"
#include "platform/testing/output.h"
#include "platform/testing/pgtest.h"
#include "platform/testing/process.h"
#include "platform/testing/source.h"

namespace platform::testkit {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// --- the connection file ---------------------------------------------------

// A test name from a case's `name`: every character but letters and digits
// turned into '_'.
const auto kCaseName = [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
};

struct ConfCase {
  const char* name;
  const char* text;
  bool ok;
  const char* password;  // expected when ok
  int port;
};
void PrintTo(const ConfCase& c, std::ostream* os) { *os << c.name; }

class LoadPgServerTest : public ::testing::TestWithParam<ConfCase> {};

TEST_P(LoadPgServerTest, Parses) {
  const ConfCase& c = GetParam();
  TempDir dir;
  std::string path = dir.Write("conn.env", c.text);
  std::string why;
  auto s = LoadPgServer(path, &why);
  ASSERT_EQ(s.has_value(), c.ok) << why;
  if (!c.ok) {
    EXPECT_THAT(why, HasSubstr(path));
    return;
  }
  EXPECT_EQ(s->host, "127.0.0.1");
  EXPECT_EQ(s->port, c.port);
  EXPECT_EQ(s->user, "ambrel");
  EXPECT_EQ(s->password, c.password);
  EXPECT_EQ(s->database, "postgres");
  EXPECT_EQ(s->conf_path, path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadPgServerTest,
    ::testing::Values(
        ConfCase{"plain", "PGHOST=127.0.0.1\nPGPORT=20001\nPGUSER=ambrel\nPGPASSWORD=abc\n", true,
                 "abc", 20001},
        ConfCase{"quoted",
                 "# made by pg-sandbox\n\nPGHOST='127.0.0.1'\nPGPORT=20002\nPGUSER=ambrel\n"
                 "PGPASSWORD='a b'\\''c'\nPGDATABASE=postgres\nPG_BINDIR='/x y/bin'\n",
                 true, "a b'c", 20002},
        ConfCase{"export and no password", "export PGHOST=127.0.0.1\nPGPORT=20003\nPGUSER=ambrel\n",
                 true, "", 20003},
        ConfCase{"no port", "PGHOST=127.0.0.1\nPGUSER=ambrel\n", false, "", 0},
        ConfCase{"bad port", "PGHOST=127.0.0.1\nPGPORT=20x\nPGUSER=ambrel\n", false, "", 0},
        ConfCase{"port out of range", "PGHOST=127.0.0.1\nPGPORT=70000\nPGUSER=ambrel\n", false, "",
                 0},
        ConfCase{"open quote", "PGHOST=127.0.0.1\nPGPORT=1\nPGUSER=ambrel\nPGPASSWORD='x\n", false,
                 "", 0},
        ConfCase{"not key=value", "PGHOST=127.0.0.1\nPGPORT=1\nPGUSER=ambrel\njunk\n", false, "",
                 0}),
    kCaseName);

TEST(LoadPgServer, MissingFileFails) {
  std::string why;
  EXPECT_FALSE(LoadPgServer("/nonexistent/conn.env", &why));
  EXPECT_THAT(why, HasSubstr("/nonexistent/conn.env"));
}

TEST(Url, EncodesUserAndPassword) {
  PgServer s;
  s.host = "127.0.0.1";
  s.port = 5555;
  s.user = "am brel";
  s.password = "p@ss:/w%rd";
  EXPECT_EQ(Url(s, "db_1"),
            "postgres://am%20brel:p%40ss%3A%2Fw%25rd@127.0.0.1:5555/db_1?sslmode=disable");
}

TEST(UniqueDatabaseName, IsValidAndDistinct) {
  std::set<std::string> seen;
  for (std::string_view prefix :
       {"store", "Mixed-Case.Prefix", "9starts_with_digit",
        "a_very_long_prefix_that_goes_on_and_on_well_past_the_limit_of_sixty_three_bytes"}) {
    for (int i = 0; i < 3; ++i) {
      std::string name = UniqueDatabaseName(prefix);
      EXPECT_LE(name.size(), 63u) << name;
      EXPECT_THAT(name, ::testing::MatchesRegex("[a-z_][a-z0-9_]*")) << name;
      EXPECT_THAT(name, HasSubstr("_" + std::to_string(getpid()) + "_")) << name;
      EXPECT_TRUE(seen.insert(name).second) << "repeated: " << name;
    }
  }
  EXPECT_THAT(UniqueDatabaseName("x"), HasSubstr("isvalidanddistinct"));
}

// --- both servers ------------------------------------------------------------

struct ServerCase {
  const char* name;
  std::optional<PgServer> (*get)();
  const char* major;
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    server_ = GetParam().get();
    ASSERT_TRUE(server_) << "the " << GetParam().name << " fixture did not provide a server";
  }
  std::optional<PgServer> server_;
};

TEST_P(ServerTest, RunsTheExpectedVersion) {
  auto v = QueryScalar(*server_, "", "select current_setting('server_version_num')");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->substr(0, 2), GetParam().major);
  EXPECT_EQ(server_->version.substr(0, 3), std::string(GetParam().major) + ".");
  EXPECT_TRUE(std::filesystem::exists(server_->bindir + "/postgres")) << server_->bindir;
}

TEST_P(ServerTest, DatabaseLifecycle) {
  std::string name = CreateDatabase(*server_, "life");
  EXPECT_EQ(QueryScalar(*server_, name, "select current_database()"), name);
  Exec(*server_, name, "create table t (x int, y text); insert into t values (1, 'a'), (2, null)");
  EXPECT_EQ(QueryRows(*server_, name, "select x, y from t order by x"),
            (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", std::string(kNullText)}}));
  // An open session does not keep the database from being dropped.
  PGconn* held = PQconnectdb(Url(*server_, name).c_str());
  ASSERT_EQ(PQstatus(held), CONNECTION_OK) << PQerrorMessage(held);
  DropDatabase(*server_, name);
  PQfinish(held);
  EXPECT_EQ(QueryScalar(*server_, "",
                        "select count(*) from pg_database where datname = " + QuoteLiteral(name)),
            "0");
  DropDatabase(*server_, name);  // a second drop is harmless
}

TEST(Quote, NulByteThrows) {
  EXPECT_THROW(QuoteLiteral(std::string_view("a\0b", 3)), std::runtime_error);
  EXPECT_THROW(QuoteIdentifier(std::string_view("a\0b", 3)), std::runtime_error);
}

// The server reads each quoted text back as it was.
TEST_P(ServerTest, QuotedTextsReadBack) {
  for (std::string_view s : {"plain", "Mixed Case", "a\"b", "it's", "back\\slash", "\\'; --",
                             "$$dollars$$", "caf\xc3\xa9 \xe2\x82\xac", "two\nlines"}) {
    EXPECT_EQ(QueryScalar(*server_, "", "select " + QuoteLiteral(s)), std::string(s)) << s;
    const QueryResult r = Query(*server_, "", "select 1 as " + QuoteIdentifier(s));
    ASSERT_TRUE(r.ok) << s << ": " << r.message;
    EXPECT_EQ(r.columns, std::vector<std::string>{std::string(s)}) << s;
  }
}

TEST_P(ServerTest, UrlConnectsOverTcpWithPassword) {
  TestDatabase db(*server_, "url");
  PGconn* c = PQconnectdb(db.url().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PGresult* r = PQexec(c, "select current_user, inet_server_addr()::text, current_database()");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), server_->user);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 1)), "127.0.0.1/32");
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 2)), db.name());
  PQclear(r);
  PQfinish(c);

  PgServer wrong = *server_;
  wrong.password += "x";
  QueryResult q = Query(wrong, db.name(), "select 1");
  EXPECT_FALSE(q.ok);
  EXPECT_THAT(q.message, HasSubstr("password authentication failed"));
}

TEST_P(ServerTest, QueryReportsSqlState) {
  TestDatabase db(*server_, "state");
  QueryResult q = Query(*server_, db.name(), "select * from no_such_table");
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.sqlstate, "42P01");
  EXPECT_THROW(Exec(*server_, db.name(), "select * from no_such_table"), std::runtime_error);
  EXPECT_THROW(QueryScalar(*server_, db.name(), "select 1, 2"), std::runtime_error);
}

TEST_P(ServerTest, ParallelDatabasesAreSeparate) {
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] {
      names[i] = CreateDatabase(*server_, "par");
      Exec(*server_, names[i],
           "create table mark (n int); insert into mark values (" + std::to_string(i) + ")");
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(QueryScalar(*server_, names[i], "select n from mark"), std::to_string(i));
    DropDatabase(*server_, names[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerTest,
                         ::testing::Values(ServerCase{"pg18", &Pg18, "18"},
                                           ServerCase{"pg15", &Pg15, "15"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Pg18, HasUuidv4) {
  auto pg = Pg18();
  ASSERT_TRUE(pg);
  TestDatabase db(*pg, "uuid");
  auto v = QueryScalar(*pg, db.name(), "select uuidv4()::text");
  ASSERT_TRUE(v);
  EXPECT_THAT(*v, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST(Pg15, LacksUuidv4) {
  auto pg = Pg15();
  ASSERT_TRUE(pg);
  TestDatabase db(*pg, "uuid");
  QueryResult q = Query(*pg, db.name(), "select uuidv4()");
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.sqlstate, "42883");
  EXPECT_THAT(q.message, HasSubstr("uuidv4"));
}

// --- running programs --------------------------------------------------------

struct RunCase {
  const char* name;
  const char* script;
  int exit_code;
  const char* out;
  const char* err;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, CapturesStatusAndOutputs) {
  const RunCase& c = GetParam();
  TempDir dir;
  dir.Write("data.txt", "from the file\n");
  RunResult r = RunProgram("/bin/sh", {"-c", c.script},
                           {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}}, dir.path(), 10s);
  EXPECT_EQ(r.start_error, "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTest,
    ::testing::Values(RunCase{"success", "echo out", 0, "out\n", ""},
                      RunCase{"status", "echo oops >&2; exit 3", 3, "", "oops\n"},
                      RunCase{"separate streams", "printf a; printf b >&2; printf c; printf d >&2",
                              0, "ac", "bd"},
                      RunCase{"only the given environment", "env | grep -v '^PWD=' | sort", 0,
                              "ONLY=this\nPATH=/usr/bin:/bin\n", ""},
                      RunCase{"working directory", "cat data.txt", 0, "from the file\n", ""},
                      RunCase{"stdin is empty", "cat; echo end", 0, "end\n", ""},
                      RunCase{"no trailing newline kept as is", "printf 'x\\ny'", 0, "x\ny", ""}),
    kCaseName);

TEST(RunProgram, LargeOutputsOnBothStreamsDoNotBlock) {
  // Far more than a pipe holds, written to both streams in turns.
  RunResult r = RunProgram("/bin/sh",
                           {"-c",
                            "i=0; while [ $i -lt 200 ]; do head -c 10000 /dev/zero; "
                            "head -c 10000 /dev/zero >&2; i=$((i+1)); done"},
                           {{"PATH", "/usr/bin:/bin"}}, "/", 30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 2000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(RunProgram, KillsOnTimeout) {
  auto start = std::chrono::steady_clock::now();
  // The shell's child keeps the pipes open; the whole group must go.
  RunResult r = RunProgram("/bin/sh", {"-c", "echo started; sleep 30; echo never"},
                           {{"PATH", "/usr/bin:/bin"}}, "/", 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(took, 5s);
}

TEST(RunProgram, TimeoutAppliesAfterOutputsClose) {
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram("/bin/sh", {"-c", "exec >&- 2>&-; sleep 30"},
                           {{"PATH", "/usr/bin:/bin"}}, "/", 300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RunProgram, ReportsSignal) {
  RunResult r = RunProgram("/bin/sh", {"-c", "kill -TERM $$"}, {}, "/", 10s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_EQ(r.exit_code, -1);
}

TEST(RunProgram, LooksUpNamesInTheGivenPath) {
  RunResult r = RunProgram("sh", {"-c", "echo found"}, {{"PATH", "/nonexistent:/bin"}}, "/", 10s);
  EXPECT_EQ(r.start_error, "");
  EXPECT_EQ(r.out, "found\n");
}

TEST(RunProgram, StartFailures) {
  RunResult missing = RunProgram("/nonexistent/program", {}, {}, "/", 10s);
  EXPECT_THAT(missing.start_error, HasSubstr("execve /nonexistent/program"));
  EXPECT_THAT(missing.start_error, HasSubstr("No such file"));
  RunResult bad_dir = RunProgram("/bin/true", {}, {}, "/nonexistent/dir", 10s);
  EXPECT_THAT(bad_dir.start_error, HasSubstr("chdir /nonexistent/dir"));
}

TEST(InheritEnv, TakesOnlyNamedSetVariables) {
  ScopedEnv guard;
  guard.Set("AMBREL_TEST_INHERIT", "yes").Unset("AMBREL_TEST_UNSET");
  auto env = InheritEnv({"AMBREL_TEST_INHERIT", "AMBREL_TEST_UNSET"});
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"AMBREL_TEST_INHERIT", "yes"}}));
}

TEST(TempDir, RemovedWithContents) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    EXPECT_EQ(path.rfind("/", 0), 0u);
    std::string file = dir.Write("a/b/c.txt", "hello");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hello");
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, PathOfAName) {
  TempDir dir;
  EXPECT_EQ(dir / "a/b.sql", dir.path() + "/a/b.sql");
  EXPECT_EQ(dir.Write("a/b.sql", ""), dir / "a/b.sql");
}

// --- environment guards --------------------------------------------------------

// The variable's value, "(unset)" when it is not set.
std::string EnvValue(const char* name) {
  const char* v = getenv(name);
  return v ? v : "(unset)";
}

TEST(ScopedEnv, PutsBackWhatItFoundAfterAnyChanges) {
  struct Case {
    const char* what;
    const char* before;  // null: unset
    void (*change)(ScopedEnv&);
    const char* during;  // null: unset
  } cases[] = {
      {"set, was set", "old", [](ScopedEnv& e) { e.Set("AMBREL_T_GUARD", "new"); }, "new"},
      {"set, was unset", nullptr, [](ScopedEnv& e) { e.Set("AMBREL_T_GUARD", "new"); }, "new"},
      {"set empty", "old", [](ScopedEnv& e) { e.Set("AMBREL_T_GUARD", ""); }, ""},
      {"unset, was set", "old", [](ScopedEnv& e) { e.Unset("AMBREL_T_GUARD"); }, nullptr},
      {"unset, was unset", nullptr, [](ScopedEnv& e) { e.Unset("AMBREL_T_GUARD"); }, nullptr},
      {"changed again: back to the first value", "old",
       [](ScopedEnv& e) {
         e.Set("AMBREL_T_GUARD", "a").Unset("AMBREL_T_GUARD").Set("AMBREL_T_GUARD", "b");
       },
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) {
      setenv("AMBREL_T_GUARD", c.before, 1);
    } else {
      unsetenv("AMBREL_T_GUARD");
    }
    {
      ScopedEnv env;
      c.change(env);
      EXPECT_EQ(EnvValue("AMBREL_T_GUARD"), c.during ? c.during : "(unset)");
    }
    EXPECT_EQ(EnvValue("AMBREL_T_GUARD"), c.before ? c.before : "(unset)");
  }
  unsetenv("AMBREL_T_GUARD");
}

TEST(ScopedEnv, ZoneChangesReachTheCLibrary) {
  ScopedEnv outer("TZ", "UTC0");
  const time_t t = 0;
  struct tm local {};
  {
    ScopedEnv tz("TZ", "IST-5:30");
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 5 * 60 + 30);
  }
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 0);
}

// --- loopback ports --------------------------------------------------------------

// Connects to 127.0.0.1:port; the errno of the failure, 0 when it connected.
int ConnectError(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int err = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  close(fd);
  return err;
}

TEST(LoopbackListener, AcceptsUntilClosed) {
  LoopbackListener silent;
  EXPECT_GT(silent.port(), 0);
  EXPECT_FALSE(silent.Connected());
  EXPECT_EQ(ConnectError(silent.port()), 0);
  EXPECT_TRUE(silent.Connected());
  const int port = silent.port();
  silent.Close();
  EXPECT_EQ(silent.fd(), -1);
  EXPECT_EQ(silent.port(), port);
  EXPECT_EQ(ConnectError(port), ECONNREFUSED);
}

TEST(ClosedPort, RefusesConnections) {
  const int port = ClosedPort();
  EXPECT_GT(port, 0);
  EXPECT_EQ(ConnectError(port), ECONNREFUSED);
}

// --- captured output -------------------------------------------------------------

TEST(Lines, SplitsAtLineFeeds) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},       {"a", {"a"}},
      {"a\n", {"a"}}, {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},   {"a\r\nb\n", {"a\r", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text;
}

TEST(PlainMessage, WhatFollowsTheStamp) {
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"2026/04/19 14:16:35 no migration files found", "no migration files found"},
      {"2026/04/19 14:16:35 ", ""},
      {"no migration files found", "<no time stamp> no migration files found"},
      {"2026-04-19 14:16:35 x", "<no time stamp> 2026-04-19 14:16:35 x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainMessage(c.line), c.message) << c.line;
  EXPECT_EQ(LastPlainMessage("2026/04/19 14:16:35 first\n2026/04/19 14:16:36 last\n"), "last");
  EXPECT_EQ(LastPlainMessage(""), "");
}

TEST(MemoryFile, TakesWhatWasWrittenSinceTheLastTake) {
  MemoryFile file;
  EXPECT_EQ(file.Take(), "");
  ASSERT_EQ(write(file.fd(), "one\n", 4), 4);
  ASSERT_EQ(write(file.fd(), "two\n", 4), 4);
  EXPECT_EQ(file.Take(), "one\ntwo\n");
  EXPECT_EQ(file.Take(), "");
  const std::string big(200000, 'x');  // more than one read's worth
  ASSERT_EQ(write(file.fd(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(file.Take(), big);
}

// --- the source tree ---------------------------------------------------------------

TEST(ReadSourceFile, ReadsTheTreeThisBuildCameFrom) {
  EXPECT_EQ(SourcePath("platform/testing/source.h").substr(0, 1), "/");
  std::ifstream in(SourcePath("platform/testing/source.h"), std::ios::binary);
  const std::string direct((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(ReadSourceFile("platform/testing/source.h"), direct);
  EXPECT_THAT(direct, HasSubstr("ReadSourceFile"));
  EXPECT_THROW(ReadSourceFile("platform/testing/no-such-file"), std::runtime_error);
}

}  // namespace
}  // namespace platform::testkit
