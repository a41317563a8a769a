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

TEST(Stacktrace, Layout) {
  const std::string trace = OuterCaller();
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.back(), '\n');
  auto lines = Lines(trace);
  ASSERT_GE(lines.size(), 4u);
  ASSERT_EQ(lines.size() % 2, 0u) << trace;
  EXPECT_EQ(lines[0].rfind("(anonymous namespace)::InnerCaller", 0), 0u) << trace;
  EXPECT_NE(lines[2].find("OuterCaller"), std::string::npos) << trace;
  for (size_t i = 1; i < lines.size(); i += 2) {
    ASSERT_GE(lines[i].size(), 3u);
    EXPECT_EQ(lines[i].substr(0, 2), "\t/") << "absolute path expected: " << lines[i];
    auto colon = lines[i].rfind(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_GT(std::stoi(lines[i].substr(colon + 1)), 0);
  }
  EXPECT_NE(lines[1].find("stacktrace_test.cpp:"), std::string::npos);
  EXPECT_EQ(trace.find("__libc_start"), std::string::npos) << trace;  // where the thread began
}

__attribute__((noinline)) std::string SkipOne() {
  std::string s = platform::stacktrace::Current(1);
  asm volatile("");
  return s;
}

TEST(Stacktrace, SkipStartsAboveTheCaller) {
  auto lines = Lines(SkipOne());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Stacktrace_SkipStartsAboveTheCaller_Test::TestBody()"), std::string::npos)
      << lines[0];
}

}  // namespace
