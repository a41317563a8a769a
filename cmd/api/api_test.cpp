// Process tests of the api binary that need no database server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/api/api_test_support.h"

namespace ambrel::apitest {
namespace {

using platform::testkit::TempDir;

const std::regex kPlainFatalDbUsername(
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} The env variable DB_USERNAME is not "
    "defined and the applciation can not operate without\n");

std::string PlainFatal(const std::string& name) {
  return " The env variable " + name +
         " is not defined and the applciation can not operate without\n";
}

TEST(Api, NoSettingsOnePlainLineNamingTheFirst) {
  TempDir dir;
  auto r = RunApi({}, dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, kPlainFatalDbUsername)) << r.err;
}

// An environment file with every setting, the database at `port`.
std::string AllSettingsFile(int port) {
  return "DB_USERNAME=ambrel_user\nexport DB_PASSWORD='s3cretPW'\n"
         "DB_NAME: ambrel_db\nDB_PORT=" +
         std::to_string(port) +
         " # a comment\n"
         "DB_HOST=\"127.0.0.1\"\nAPP_ENV=production\n";
}

// The environment file is read before main, never replaces a variable that
// is present (even empty), and applies all or nothing.
TEST(Api, EnvironmentFile) {
  const int refused = platform::testkit::ClosedPort();
  const std::string all = AllSettingsFile(refused);
  struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> env;
    std::string err_has;  // a piece of standard error
  } cases[] = {
      {"applied before main", all, {}, "\"msg\":\"Starting ambrel\""},
      {"last line without a separator passed over",
       all + "LONELY",
       {},
       "\"msg\":\"Starting ambrel\""},
      {"a present empty variable is kept", all, {{"DB_HOST", ""}}, PlainFatal("DB_HOST")},
      {"a present variable is kept", all, {{"APP_ENV", "development"}}, "\tINFO\tapi/main.cpp:"},
      {"malformed: nothing applies", all + "NO SEPARATOR\nX=1\n", {}, PlainFatal("DB_USERNAME")},
      {"malformed by a hyphen", "BAD-NAME=1\n" + all, {}, PlainFatal("DB_USERNAME")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(".env", c.file);
    auto r = RunApi(c.env, dir);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.find("s3cretPW"), std::string::npos) << c.what;
  }
}

// The environment file is read up to 64 MiB: a longer one, or one that never
// ends, is passed over like one that cannot be read, and so is one that the
// memory at hand cannot hold. Under a limit on the address space (where the
// sanitizers allow one), reading such a file whole would run out of memory
// and end the process by an uncaught exception.
TEST(Api, EnvironmentFileReadUpToItsBound) {
  constexpr off_t kBound = off_t{64} << 20;
  const int refused = platform::testkit::ClosedPort();
  const std::string tail = "\n" + AllSettingsFile(refused);
  struct Case {
    const char* what;
    // 0: a link to /dev/zero; else "#", a hole of NUL bytes, then `tail`.
    off_t size;
    int memory_mib;  // the limit on the address space
    bool applied;
  } cases[] = {
      {"a link to /dev/zero", 0, 512, false},
      {"one byte over the bound", kBound + 1, 512, false},
      {"exactly the bound, the settings at its end", kBound, 512, true},
      {"exactly the bound, too little memory to parse it", kBound, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string env_file = dir.path() + "/.env";
    if (c.size == 0) {
      ASSERT_EQ(symlink("/dev/zero", env_file.c_str()), 0);
    } else {
      dir.Write(".env", "#");
      ASSERT_EQ(truncate(env_file.c_str(), c.size - static_cast<off_t>(tail.size())), 0);
      std::ofstream(env_file, std::ios::app) << tail;
      ASSERT_EQ(std::filesystem::file_size(env_file), static_cast<uintmax_t>(c.size));
    }
#if defined(__SANITIZE_ADDRESS__)
    if (c.memory_mib < 512) continue;
    auto r = RunApi({}, dir);
#else
    const std::string limited =
        "ulimit -v " + std::to_string(c.memory_mib * 1024) + " && exec \"$0\"";
    auto r = platform::testkit::RunProgram("/bin/sh", {"-c", limited, kApi}, {}, dir.path(),
                                           std::chrono::seconds(30));
#endif
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.applied) {
      auto lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 2u) << r.err;
      EXPECT_NE(lines[0].find("\"msg\":\"Starting ambrel\""), std::string::npos) << r.err;
      EXPECT_NE(lines[1].find("\"msg\":\"ping to db failed "), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(std::regex_match(r.err, kPlainFatalDbUsername)) << r.err;
    }
  }
}

// An allocation that fails anywhere on the road of main, with nothing to
// catch the exception, ends the process like every other failure: status 1
// and a fatal line last, never an abort. Run after run, allocation 1, 2, ...
// fails, until a run makes fewer allocations than that. (A fatal entry of the
// service logger whose flush fails to allocate after the entry is written is
// followed by the plain line.)
TEST(Api, FailedAllocationEndsWithAFatalLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "operator new cannot be preloaded over the sanitizers' own";
#else
  const int refused = platform::testkit::ClosedPort();
  const std::regex plain_fatal(
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} std::bad_alloc");
  const std::regex service_fatal("\\{\"level\":\"fatal\",.*\\}");
  constexpr int kBatch = 8;  // runs at a time
  bool past_the_last = false;
  for (int first = 1; !past_the_last && first < 1000; first += kBatch) {
    struct Run {
      TempDir dir;
      platform::testkit::RunResult r;
    };
    std::vector<Run> runs(kBatch);
    std::vector<std::thread> threads;
    for (int i = 0; i < kBatch; ++i) {
      threads.emplace_back([&, i] {
        auto env = Settings(std::to_string(refused), "production");
        env["LD_PRELOAD"] = AMBREL_FAIL_NEW_PRELOAD;
        env["AMBREL_FAIL_NEW_AT"] = std::to_string(first + i);
        runs[i].r = RunApi(env, runs[i].dir);
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kBatch; ++i) {
      SCOPED_TRACE("allocation " + std::to_string(first + i));
      const platform::testkit::RunResult& r = runs[i].r;
      if (!std::filesystem::exists(runs[i].dir.path() + "/.new-failed")) {
        past_the_last = true;
        continue;
      }
      EXPECT_EQ(r.term_signal, 0) << r.err;
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.out, "");
      auto lines = Lines(r.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(std::regex_match(lines.back(), plain_fatal) ||
                  std::regex_match(lines.back(), service_fatal))
          << r.err;
    }
  }
  EXPECT_TRUE(past_the_last);
#endif
}

TEST(Api, RefusedPortFatalPingWithStackTrace) {
  const int refused = platform::testkit::ClosedPort();
  for (const char* mode : {"production", "Production"}) {
    TempDir dir;
    auto r = RunApi(Settings(std::to_string(refused), mode), dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("s3cretPW"), std::string::npos) << r.err;
    auto lines = Lines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    if (std::string(mode) == "production") {
      ASSERT_EQ(lines.size(), 2u) << r.err;
      EXPECT_TRUE(std::regex_match(
          lines[0], std::regex("\\{\"level\":\"info\",\"ts\":[0-9]+(\\.[0-9]+)?,\"caller\":\"api/"
                               "main\\.cpp:[0-9]+\",\"msg\":\"Starting ambrel\"\\}")))
          << lines[0];
      EXPECT_TRUE(std::regex_search(
          lines[1],
          std::regex("^\\{\"level\":\"fatal\",\"ts\":[0-9.]+,\"caller\":\"api/main\\.cpp:[0-9]+\","
                     "\"msg\":\"ping to db failed failed to connect to `user=ambrel_user "
                     "database=ambrel_db`:.*\",\"stacktrace\":\"main\\\\n\\\\t/[^\"]*/cmd/api/"
                     "main\\.cpp:[0-9]+\"\\}$")))
          << lines[1];
    } else {
      // Console: the message line, then the trace (function, then TAB and path).
      EXPECT_TRUE(std::regex_match(
          lines[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                               "(Z|[+-][0-9]{4})\tINFO\tapi/main\\.cpp:[0-9]+\tStarting ambrel")))
          << lines[0];
      EXPECT_NE(lines[1].find("\tFATAL\tapi/main.cpp:"), std::string::npos) << r.err;
      EXPECT_NE(lines[1].find("\tping to db failed failed to connect to `user=ambrel_user "
                              "database=ambrel_db`:"),
                std::string::npos)
          << r.err;
      ASSERT_GE(lines.size(), 4u) << r.err;
      EXPECT_EQ(lines[lines.size() - 2], "main") << r.err;
      EXPECT_TRUE(std::regex_match(lines.back(), std::regex("\t/.*/cmd/api/main\\.cpp:[0-9]+")))
          << r.err;
    }
  }
}

TEST(Api, PortNotANumberFailsThePoolCreation) {
  TempDir dir;
  auto r = RunApi(Settings("abc", "production"), dir);
  EXPECT_EQ(r.exit_code, 1);
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[1].find("\"level\":\"fatal\""), std::string::npos) << r.err;
  EXPECT_NE(
      lines[1].find("\"msg\":\"Error creatin the db pool:cannot parse "
                    "`postgres://ambrel_user:xxxxx@127.0.0.1:abc/ambrel_db?sslmode=disable`:"),
      std::string::npos)
      << r.err;
  EXPECT_NE(lines[1].find("\\n\",\"stacktrace\":\"main\\n\\t/"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cretPW"), std::string::npos) << r.err;

  TempDir dir2;
  r = RunApi(Settings("abc", ""), dir2);
  EXPECT_EQ(r.exit_code, 1);
  lines = Lines(r.err);
  ASSERT_GE(lines.size(), 5u) << r.err;
  EXPECT_NE(lines[1].find("\tFATAL\tapi/main.cpp:"), std::string::npos) << r.err;
  EXPECT_NE(
      lines[1].find("\tError creatin the db pool:cannot parse `postgres://ambrel_user:xxxxx@"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(lines[2], "") << r.err;
  EXPECT_EQ(lines[3], "main") << r.err;
  EXPECT_EQ(r.err.find("s3cretPW"), std::string::npos) << r.err;
}

// libpq's service file completes the URL; a service it cannot find makes the
// URL unusable, so the pool's creation fails and no connection is tried.
TEST(Api, UnusableServiceFailsThePoolCreation) {
  const int refused = platform::testkit::ClosedPort();
  const std::string port = std::to_string(refused);
  TempDir files;
  files.Write("pg_service.conf", "[other]\nport=" + port + "\n");
  const std::string url =
      "postgres://ambrel_user:xxxxx@127.0.0.1:" + port + "/ambrel_db?sslmode=disable";
  struct Case {
    const char* service;
    std::string service_file;
    std::string why;
  } cases[] = {
      {"nosuch", files.path() + "/pg_service.conf", "definition of service \"nosuch\" not found"},
      {"other", files.path() + "/missing.conf",
       "service file \"" + files.path() + "/missing.conf\" not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_file);
    auto env = Settings(port, "");
    env["PGSERVICE"] = c.service;
    env["PGSERVICEFILE"] = c.service_file;
    env["PGSYSCONFDIR"] = files.path();
    TempDir dir;
    auto r = RunApi(env, dir);
    EXPECT_EQ(r.exit_code, 1);
    auto lines = Lines(r.err);
    ASSERT_GE(lines.size(), 4u) << r.err;
    const std::string want =
        "\tError creatin the db pool:cannot parse `" + url + "`: invalid service (" + c.why + ")";
    ASSERT_GE(lines[1].size(), want.size()) << r.err;
    EXPECT_EQ(lines[1].substr(lines[1].size() - want.size()), want) << r.err;
    EXPECT_NE(lines[1].find("\tFATAL\tapi/main.cpp:"), std::string::npos) << r.err;
    EXPECT_EQ(lines[2], "") << r.err;
  }
}

TEST(Api, ListenerThatNeverAnswersHitsTheDeadline) {
  platform::testkit::LoopbackListener silent;
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto r = RunApi(Settings(std::to_string(silent.port()), "production"), dir);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
  auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[1].find("\"msg\":\"ping to db failed context deadline exceeded\""),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace ambrel::apitest
