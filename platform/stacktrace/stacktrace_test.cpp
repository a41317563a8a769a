#include "platform/stacktrace/stacktrace.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/output.h"

namespace {

__attribute__((noinline)) std::string InnerCaller() {
  std::string s = platform::stacktrace::Current();
  asm volatile("");  // keep the call out of tail position
  return s;
}

__attribute__((noinline)) std::string OuterCaller() {
  std::string s = InnerCaller();
  asm volatile("");
  return s;
}

using platform::testkit::Lines;

// The second line of a frame: a TAB and either an absolute path, ":" and a
// positive line, or "??:0" for code without debug information.
void ExpectSourceLine(const std::string& line) {
  if (line == "\t??:0") return;
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(line.substr(0, 2), "\t/") << "absolute path expected: " << line;
  auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  EXPECT_GT(std::stoi(line.substr(colon + 1)), 0) << line;
}

TEST(Stacktrace, Layout) {
  const std::string trace = OuterCaller();
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.back(), '\n');
  auto lines = Lines(trace);
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines.size() % 2, 0u) << trace;
  EXPECT_EQ(lines[0].rfind("(anonymous namespace)::InnerCaller", 0), 0u) << trace;
  EXPECT_NE(lines[2].find("OuterCaller"), std::string::npos) << trace;
  for (size_t i = 1; i < lines.size(); i += 2) ExpectSourceLine(lines[i]);
  EXPECT_NE(lines[1].find("stacktrace_test.cpp:"), std::string::npos);
  // GoogleTest's main has no debug information; the trace still ends there,
  // above the C library's start-up.
  EXPECT_EQ(lines[lines.size() - 2], "main") << trace;
  EXPECT_EQ(trace.find("__libc_start"), std::string::npos) << trace;  // where the thread began
}

}  // namespace

namespace stacktrace_test {
std::string CallWithoutDebugInfo(std::string (*f)());
}  // namespace stacktrace_test

namespace {

TEST(Stacktrace, FrameWithoutDebugInfoKeepsItsName) {
  const std::string trace = stacktrace_test::CallWithoutDebugInfo(&InnerCaller);
  auto lines = Lines(trace);
  ASSERT_GE(lines.size(), 6u) << trace;
  EXPECT_EQ(lines[0].rfind("(anonymous namespace)::InnerCaller", 0), 0u) << trace;
  EXPECT_EQ(lines[2].rfind("stacktrace_test::CallWithoutDebugInfo(", 0), 0u) << trace;
  EXPECT_EQ(lines[3], "\t??:0") << trace;
  // The frames above it are still there.
  EXPECT_NE(lines[4].find("Stacktrace_FrameWithoutDebugInfoKeepsItsName_Test::TestBody()"),
            std::string::npos)
      << trace;
}

__attribute__((noinline)) std::string SkipOne() {
  std::string s = platform::stacktrace::Current(1);
  asm volatile("");
  return s;
}

TEST(Stacktrace, SkipStartsAboveTheCaller) {
  auto lines = Lines(SkipOne());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Stacktrace_SkipStartsAboveTheCaller_Test::TestBody()"),
            std::string::npos)
      << lines[0];
}

}  // namespace
