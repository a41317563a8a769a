/*
 * Checks the exact text the logger writes by sending entries to an in-memory file under a clock
 * that the tests set. With Captured, a test sets g_now, logs, then calls Take to read what came
 * out. Message, caller, escaping, time and hash rules are also checked directly through the detail
 * functions. Fatal calls run in a child process, because they end it. Expected callers are real
 * line numbers, so a logging call and the __LINE__ arithmetic beside it must move together.
 */
#include "internal/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/env.h"
#include "platform/testing/output.h"

namespace ambrel::logger {
namespace {

// Nanoseconds since the Unix epoch. It is global because Output::now_ns is a plain function
// pointer without state; a value outlives its test, so tests that check the time set it first.
int64_t g_now = 0;
int64_t TestClock() { return g_now; }

// A logger whose output lands in memory, with a clock the test sets.
class Captured {
 public:
  explicit Captured(std::string_view env) : log_(Make(env, file_.fd())) {}

  const ServiceLogger& log() const { return log_; }

  // Everything written since the last call.
  std::string Take() { return file_.Take(); }

 private:
  static ServiceLogger Make(std::string_view env, int fd) {
    Output out;
    out.fd = fd;
    out.now_ns = TestClock;
    return New(env, out);
  }

  // Must be declared before log_: members are constructed in declaration order, and the
  // constructor passes file_.fd() to Make.
  platform::testkit::MemoryFile file_;
  ServiceLogger log_;
};

using platform::testkit::Lines;
using platform::testkit::ScopedEnv;

TEST(ProductionForm, JsonLineWithKeysInOrder) {
  Captured c("production");
  g_now = 1700000000123456789;
  const int line = __LINE__ + 1;
  c.log().Infof("hello %v, %d", "world", 7);
  // The fraction ends after seven digits because doubles near 1.7e9 lie about 2.4e-7 apart, so
  // .1234567 already identifies the one nearest to .123456789.
  EXPECT_EQ(c.Take(),
            "{\"level\":\"info\",\"ts\":1700000000.1234567,\"caller\":\"logger/logger_test.cpp:" +
                std::to_string(line) + "\",\"msg\":\"hello world, 7\"}\n");
}

TEST(ProductionForm, TimeIsTheShortestDecimalWithoutExponent) {
  struct Case {
    int64_t ns;
    const char* ts;
  } cases[] = {
      {1000000000000000000, "1000000000"},
      {5, "0.000000005"},
      {0, "0"},
      {1776608195500000000, "1776608195.5"},
      {1776608195000000001, "1776608195"},
  };
  for (const Case& k : cases) {
    std::string out;
    detail::AppendEpochSeconds(out, k.ns);
    EXPECT_EQ(out, k.ts) << k.ns;
  }
}

TEST(ProductionForm, Escaping) {
  struct Case {
    // A std::string, since one input holds a NUL: its length, 11, is passed explicitly, or the
    // text would end after "nul".
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a \"quoted\" \\ back", "a \\\"quoted\\\" \\\\ back"},
      {"tab\tlf\ncr\r", "tab\\tlf\\ncr\\r"},
      {std::string("nul\0one\x01us\x1f", 11), "nul\\u0000one\\u0001us\\u001f"},
      {"del\x7f", "del\x7f"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},  // valid UTF-8 kept
      {"bad\xff", "bad\\ufffd"},                                 // stray byte
      {"cut\xe2\x82", "cut\\ufffd\\ufffd"},                      // truncated sequence
      {"over\xc0\x80", "over\\ufffd\\ufffd"},                    // overlong
      {"sur\xed\xa0\x80", "sur\\ufffd\\ufffd\\ufffd"},           // surrogate
      {"keep\xef\xbf\xbd", "keep\xef\xbf\xbd"},                  // a real U+FFFD
  };
  for (const Case& k : cases) {
    std::string out;
    detail::AppendJsonEscaped(out, k.in);
    EXPECT_EQ(out, k.out) << k.in;
  }
  // The same rules inside a whole entry.
  Captured c("production");
  g_now = 0;
  const int line = __LINE__ + 1;
  c.log().Info("x\"\n\xff");
  EXPECT_EQ(c.Take(), "{\"level\":\"info\",\"ts\":0,\"caller\":\"logger/logger_test.cpp:" +
                          std::to_string(line) + "\",\"msg\":\"x\\\"\\n\\ufffd\"}\n");
}

TEST(ProductionForm, LevelsAndStackTraces) {
  Captured c("production");
  g_now = 1000000000;
  c.log().Debug("dropped");
  c.log().Warn("no trace");
  EXPECT_EQ(c.Take(), "{\"level\":\"warn\",\"ts\":1,\"caller\":\"logger/logger_test.cpp:" +
                          std::to_string(__LINE__ - 2) + "\",\"msg\":\"no trace\"}\n");
  const int line = __LINE__ + 1;
  c.log().Errorf("with trace");
  const std::string out = c.Take();
  const std::string head =
      "{\"level\":\"error\",\"ts\":1,\"caller\":\"logger/logger_test.cpp:" + std::to_string(line) +
      "\",\"msg\":\"with trace\",\"stacktrace\":\"ambrel::logger::(anonymous "
      "namespace)::ProductionForm_LevelsAndStackTraces_Test::TestBody()\\n\\t/";
  // The trace must open with the test body, so the frames of Write and Errorf have to be left out.
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  EXPECT_NE(out.find("/internal/logger/logger_test.cpp:" + std::to_string(line)), std::string::npos)
      << out;
  EXPECT_EQ(out.substr(out.size() - 3), "\"}\n");
  c.log().DPanic("d");
  c.log().Panicf("p %d", 1);
  auto lines = Lines(c.Take());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"level\":\"dpanic\",", 0), 0u);
  EXPECT_EQ(lines[1].rfind("{\"level\":\"panic\",", 0), 0u);
}

// Which entries of one message get through, by their times.
TEST(ProductionForm, SamplingFirstHundredThenEveryHundredth) {
  Captured c("production");
  const int64_t start = 1700000000000000000;
  // Compares the low 12 bits of the two hashes; they must differ so that the two messages are
  // counted apart below.
  ASSERT_NE(detail::Fnv1a32("same message") & 4095, detail::Fnv1a32("another message") & 4095);
  std::vector<int> written;
  for (int i = 1; i <= 250; ++i) {
    g_now = start + i * int64_t{1000000};  // one millisecond apart: all in one second
    // Take runs after this call, so i is recorded only if its entry was written: 1 to 100 pass,
    // 101 to 199 are dropped, 200 passes, 201 to 250 are dropped.
    c.log().Info("same message");
    if (!c.Take().empty()) written.push_back(i);
    if (i % 50 == 0) {
      c.log().Info("another message");  // counted apart: its entries all get through
      EXPECT_FALSE(c.Take().empty()) << i;
    }
  }
  std::vector<int> want;
  for (int i = 1; i <= 100; ++i) want.push_back(i);
  want.push_back(200);
  EXPECT_EQ(written, want);

  // A new second opens a new window.
  g_now = start + 2000000000;
  c.log().Info("same message");
  EXPECT_FALSE(c.Take().empty());
  // Each level counts apart.
  for (int i = 0; i < 150; ++i) c.log().Info("per level");
  c.Take();
  // The info count of this text stands at 150, where another entry would be dropped; the warn
  // entry is number 1 of its own count.
  c.log().Warn("per level");
  EXPECT_FALSE(c.Take().empty());
}

TEST(ProductionForm, SamplingCountsTheFirstHundredOfEachMessage) {
  Captured c("production");
  g_now = 1700000000000000000;
  int lines = 0;
  for (int i = 0; i < 250; ++i) c.log().Infof("message one");
  lines += static_cast<int>(Lines(c.Take()).size());
  EXPECT_EQ(lines, 101);  // 1-100 and 200
  for (int i = 0; i < 100; ++i) c.log().Infof("message two");
  EXPECT_EQ(Lines(c.Take()).size(), 100u);
}

TEST(DevelopmentForm, ConsoleLineWithZone) {
  struct Case {
    const char* tz;
    int64_t ns;
    const char* time;
  } cases[] = {
      {"UTC0", 1700000000123456789, "2023-11-14T22:13:20.123Z"},
      {"IST-5:30", 1700000001999000000, "2023-11-15T03:43:21.999+0530"},
      {"EST5", 1700000002000999999, "2023-11-14T17:13:22.000-0500"},
  };
  for (const Case& k : cases) {
    // POSIX TZ offsets count westwards, so IST-5:30 is east of UTC: 22:13:21 becomes 03:43:21 the
    // next day, +0530. The third case, 0.999999 ms past the second, expects .000: milliseconds are
    // cut, not rounded.
    ScopedEnv tz("TZ", k.tz);
    Captured c("development");
    g_now = k.ns;
    const int line = __LINE__ + 1;
    c.log().Infof("value\t%v", "a\"b\n");
    EXPECT_EQ(c.Take(), std::string(k.time) + "\tINFO\tlogger/logger_test.cpp:" +
                            std::to_string(line) + "\tvalue\ta\"b\n\n")
        << k.tz;
  }
}

int g_warn_line = 0;
// noinline gives this function its own frame in the trace, and the asm keeps the call to Warn from
// becoming a tail call that would drop it. The assignment must stay right below Warn for __LINE__
// - 1 to fit.
__attribute__((noinline)) void WarnFrom(const ServiceLogger& log) {
  log.Warn("careful");
  g_warn_line = __LINE__ - 1;
  asm volatile("" ::: "memory");
}

TEST(DevelopmentForm, StackTraceFromWarnStartsAtTheCaller) {
  ScopedEnv tz("TZ", "UTC0");
  Captured c("Production");  // not exactly "production": the development form
  g_now = 1700000004000000000;
  c.log().Debug("debug shows");
  EXPECT_EQ(c.Take(), "2023-11-14T22:13:24.000Z\tDEBUG\tlogger/logger_test.cpp:" +
                          std::to_string(__LINE__ - 2) + "\tdebug shows\n");
  WarnFrom(c.log());
  auto lines = Lines(c.Take());
  // One message line plus two frames, WarnFrom and the test body, at two lines a frame: function,
  // then tab and path.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(lines[0].find('\t')),
            "\tWARN\tlogger/logger_test.cpp:" + std::to_string(g_warn_line) + "\tcareful");
  EXPECT_EQ(
      lines[1],
      "ambrel::logger::(anonymous namespace)::WarnFrom(ambrel::logger::ServiceLogger const&)");
  EXPECT_EQ(lines[2].rfind("\t/", 0), 0u);
  EXPECT_NE(lines[2].find("/internal/logger/logger_test.cpp:" + std::to_string(g_warn_line)),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("DevelopmentForm_StackTraceFromWarnStartsAtTheCaller_Test::TestBody()"),
            std::string::npos)
      << lines[3];
  EXPECT_EQ(lines.size() % 2, 1u);  // the message line, then two lines per frame
}

// The trace begins on a new line after the message, so the message's own line feed leaves lines[1]
// empty and moves the first frame to lines[2].
TEST(DevelopmentForm, FormatEndingInLineFeedLeavesAnEmptyLineBeforeTheTrace) {
  ScopedEnv tz("TZ", "UTC0");
  Captured c("");
  g_now = 1700000005000000000;
  c.log().Errorf("Error creatin the db pool:%v\n", "bad url");
  auto lines = Lines(c.Take());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t')), "\tError creatin the db pool:bad url");
  EXPECT_EQ(lines[1], "");
  EXPECT_NE(lines[2].find("TestBody()"), std::string::npos);
}

int g_formatted = 0;
struct Costly {};
std::string FormatValue(const Costly&) {
  ++g_formatted;
  return "costly";
}

TEST(LevelFilter, DroppedBeforeAnyFormatting) {
  Captured c("production");
  g_formatted = 0;
  // Debugf returns before building its argument list, and Debug keeps its first value as a pointer
  // until ToArg, so neither call reaches FormatValue.
  c.log().Debugf("%v", Costly{});
  c.log().Debug(Costly{}, 1);
  EXPECT_EQ(g_formatted, 0);
  EXPECT_EQ(c.Take(), "");
  c.log().Infof("%v", Costly{});
  EXPECT_EQ(g_formatted, 1);
  EXPECT_NE(c.Take().find("\"msg\":\"costly\""), std::string::npos);
}

TEST(Message, Rules) {
  using platform::fmt::Arg;
  platform::Error err = platform::Error::Make("boom");
  // With an empty format, a, 1, 2, b, c gives "a1 2bc": the only blank stands between the two
  // numbers. A bool and an error are not texts, hence "true boom". A lone text is not read as a
  // format, so "100%v" stays.
  struct Case {
    std::string format;
    std::vector<Arg> values;
    std::string message;
  } cases[] = {
      {"100% done %v %d", {}, "100% done %v %d"},  // no values: nothing interpreted
      {"%v=%d", {Arg("k"), Arg(3)}, "k=3"},
      {"line\n", {}, "line\n"},
      {"", {Arg("only text")}, "only text"},
      {"", {Arg("100%v")}, "100%v"},
      {"", {Arg(1), Arg(2)}, "1 2"},
      {"", {Arg("a"), Arg(1), Arg(2), Arg("b"), Arg("c")}, "a1 2bc"},
      {"", {Arg(true), Arg(err)}, "true boom"},
      {"", {Arg(7)}, "7"},
      {"", {}, ""},
  };
  for (const Case& k : cases) {
    std::string out;
    detail::AppendMessage(out, k.format, k.values);
    EXPECT_EQ(out, k.message) << k.format;
  }
}

TEST(Message, PercentWithoutValuesWrittenUnchanged) {
  Captured c("production");
  g_now = 0;
  // Infof ends its argument array with an empty Arg but passes a span of sizeof...(A), here 0, so
  // the call has no values and even %% stays doubled.
  c.log().Infof("100%% of %d and %q");
  EXPECT_NE(c.Take().find("\"msg\":\"100%% of %d and %q\""), std::string::npos);
}

TEST(Caller, LastDirectoryAndFile) {
  struct Case {
    const char* file;
    const char* caller;
  } cases[] = {
      {"/work/main/cmd/api/main.cpp", "api/main.cpp:12"},
      {"cmd/api/main.cpp", "api/main.cpp:12"},
      {"api/main.cpp", "api/main.cpp:12"},
      {"/main.cpp", "/main.cpp:12"},
      {"main.cpp", "main.cpp:12"},
  };
  for (const Case& k : cases) {
    std::string out;
    detail::AppendCaller(out, Site{k.file, 12});
    EXPECT_EQ(out, k.caller);
  }
}

TEST(Fnv1a, KnownValues) {
  EXPECT_EQ(detail::Fnv1a32(""), 2166136261u);
  EXPECT_EQ(detail::Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(detail::Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(Fatal, WritesFlushesAndExitsWithStatusOne) {
  // EXPECT_EXIT matches the child's standard error, so the logger is built with the default
  // Output. The real clock runs here, which is why ts is matched only as digits and dots.
  EXPECT_EXIT(
      {
        ServiceLogger log = New("production");
        log.Fatalf("ping to db failed %v", "refused");
      },
      testing::ExitedWithCode(1),
      "^\\{\"level\":\"fatal\",\"ts\":[0-9.]+,\"caller\":\"logger/logger_test.cpp:[0-9]+\","
      "\"msg\":\"ping to db failed "
      "refused\",\"stacktrace\":\".*TestBody\\(\\)\\\\n\\\\t/.*\"\\}\n$");
  EXPECT_EXIT(
      {
        ServiceLogger log = New("development");
        log.Fatal("the end");
      },
      testing::ExitedWithCode(1), "\tFATAL\tlogger/logger_test.cpp:[0-9]+\tthe end\n.*TestBody");
}

TEST(Sync, ReportsTheFlushError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Output out;
  out.fd = fds[1];
  ServiceLogger log = New("production", out);
  platform::Error err = log.Sync();  // a pipe cannot be synced
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("sync "), std::string::npos);
  close(fds[0]);
  close(fds[1]);

  platform::testkit::MemoryFile file;
  // The same Output with a descriptor that can be synced gives no error, so the failure above came
  // from the pipe.
  out.fd = file.fd();
  EXPECT_FALSE(New("production", out).Sync());
}

}  // namespace
}  // namespace ambrel::logger
