/*
 * Tests the line layout with fixed times and the fatal path with a real process exit. The fixture
 * pins TZ to UTC, so the expected texts don't depend on the machine's zone. Because Fatalf ends
 * its process, it runs in a forked child that logs into a pipe, and the parent checks text and
 * status.
 */
#include "platform/plainlog/plainlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "platform/testing/env.h"

namespace {

using platform::plainlog::FormatLine;

class PlainLog : public ::testing::Test {
 protected:
  platform::testkit::ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(PlainLog, LineLayout) {
  const std::time_t t = 1776607000;  // 2026-04-19 13:56:40 UTC
  struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {"hello", "2026/04/19 13:56:40 hello\n"},
      {"ends in lf\n", "2026/04/19 13:56:40 ends in lf\n"},
      {"two\n\n", "2026/04/19 13:56:40 two\n\n"},
      {"", "2026/04/19 13:56:40 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine(c.message, t), c.want);
}

TEST_F(PlainLog, LocalZone) {
  tz_.Set("TZ", "IST-5:30");  // POSIX form: UTC+05:30, no zone files needed
  // 13:56:40 UTC plus 5:30 gives 19:26:40.
  EXPECT_EQ(FormatLine("x", 1776607000), "2026/04/19 19:26:40 x\n");
}

TEST_F(PlainLog, FatalWritesOneLineAndExitsOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    platform::plainlog::SetOutputFdForTesting(fds[1]);
    platform::plainlog::Fatalf("The env variable %v is not defined\n", "DB_HOST");
  }
  // The parent must drop its own write end, or read would never report end of file and the loop
  // below would hang.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The child stamps the current time, so only the digit layout can be matched.
  EXPECT_TRUE(std::regex_match(
      out, std::regex(
               R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} The env variable DB_HOST is not defined\n)")))
      << out;
}

}  // namespace
