/*
 * Runs tables of inputs through duration rounding and printing, the cleaning of SQL statements and
 * the text of transaction modes, and compares exact results, down to the nanosecond or the byte.
 * The tests share no state, only the unit constants, so they may run in any order.
 */
#include "vorrel/migration.h"

#include <gtest/gtest.h>

#include "vorrel/duration.h"
#include "vorrel/migration_internal.h"

namespace vorrel {
namespace {

constexpr int64_t us = Duration::kMicrosecond;
constexpr int64_t ms = Duration::kMillisecond;
constexpr int64_t s = Duration::kSecond;

// The step grows with the value, as the rows show: 10ns from a microsecond, 10µs from a
// millisecond, 10ms from a second. A half goes up, so 1005 becomes 1010 and 1235ms becomes 1240ms.
TEST(Duration, RoundedCompletionText) {
  struct Case {
    int64_t elapsed;
    int64_t rounded;
    const char* text;
  } cases[] = {
      {0, 0, "0s"},
      {1, 1, "1ns"},
      {850, 850, "850ns"},
      {1 * us, 1 * us, "1\u00b5s"},
      {1005, 1010, "1.01\u00b5s"},
      {1004, 1000, "1\u00b5s"},
      {456789, 456790, "456.79\u00b5s"},
      {999995, 1 * ms, "1ms"},
      {1 * ms, 1 * ms, "1ms"},
      {12345600, 12350000, "12.35ms"},
      {999995000, 1 * s, "1s"},
      {1 * s, 1 * s, "1s"},
      {1234567000, 1230 * ms, "1.23s"},
      {1235 * ms, 1240 * ms, "1.24s"},
      {61500 * ms, 61500 * ms, "1m1.5s"},
      {3600 * s, 3600 * s, "1h0m0s"},
      {3723456789000, 3723460 * ms, "1h2m3.46s"},
      {INT64_MAX, 9223372036850000000, "2562047h47m16.85s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Rounding can carry into the next unit: 999995 in steps of 10ns becomes 1000000, so the text
    // has to come from the rounded value and reads 1ms.
    const Duration rounded = detail::truncateDuration(Duration{c.elapsed});
    EXPECT_EQ(rounded.ns, c.rounded);
    EXPECT_EQ(platform::Sprintf("%s", rounded), c.text);
  }
}

TEST(Duration, TextOfUnroundedValues) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {1500, "1.5\u00b5s"},
      {1234567, "1.234567ms"},
      {1000000001, "1.000000001s"},
      {60 * s, "1m0s"},
      {-1500, "-1.5\u00b5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(Duration{c.ns}), c.text);
  // The rounding saturates instead of wrapping.
  EXPECT_EQ(Duration{INT64_MAX}.Round(5000000000000000000).ns, INT64_MAX);
  // The nearest multiple is two steps away, 10^19 in magnitude, which int64_t cannot hold, so the
  // limit itself comes back.
  EXPECT_EQ(Duration{INT64_MIN}.Round(5000000000000000000).ns, INT64_MIN);
  EXPECT_EQ(Duration{-15}.Round(10).ns, -20);
}

// The cut goes by lines, not by SQL syntax: a line beginning with -- is dropped even inside a
// string literal, while an indented or trailing comment stays. The line end before a comment stays
// too.
TEST(ClearStatement, DropsFirstColumnCommentsAndEmptyLines) {
  struct Case {
    const char* statement;
    const char* cleaned;
  } cases[] = {
      {"CREATE TABLE t (\n-- the key\nid int,\n\nname text\n);",
       "CREATE TABLE t (\nid int,\nname text\n);"},
      {"SELECT 1;\n-- closing note", "SELECT 1;\n"},
      {"UPDATE t SET a = 1; -- note on the same line",
       "UPDATE t SET a = 1; -- note on the same line"},
      {"  -- indented note\nSELECT 2;", "  -- indented note\nSELECT 2;"},
      {"-- a comment line alone", ""},
      {"-- one\r\n\r\n\r\nSELECT 3;\r\n", "SELECT 3;\r\n"},
      {"SELECT '\n-- inside a literal\n';", "SELECT '\n';"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::clearStatement(c.statement), c.cleaned);
}

// A matcher that insists on UTF-8 would stop at such bytes and leave the comment in. Kept lines
// must come through byte for byte.
TEST(ClearStatement, CommentLinesGoWhateverBytesTheyHold) {
  struct Case {
    const char* name;
    const char* statement;
    const char* cleaned;
  } cases[] = {
      {"Latin-1 byte", "INSERT INTO t\n-- caf\xe9 au lait\nVALUES (1);",
       "INSERT INTO t\nVALUES (1);"},
      {"lone continuation byte", "SELECT 1\n--\x80\n;", "SELECT 1\n;"},
      {"truncated sequence", "SELECT 1\n-- \xe2\x82\n\n;", "SELECT 1\n;"},
      {"truncated sequence at the end", "SELECT 1;\n-- \xf0\x9f\x98", "SELECT 1;\n"},
      {"invalid bytes before a CRLF run", "-- \xff\xfe\r\n\r\n\r\nSELECT 2;\r\n", "SELECT 2;\r\n"},
      {"valid UTF-8", "SELECT 'é'\n-- café, \xe2\x82\xac, \xf0\x9f\x98\x80\n;", "SELECT 'é'\n;"},
      {"kept line with invalid bytes", "SELECT 'caf\xe9'\n\n-- note\n  -- \xe9\n;",
       "SELECT 'caf\xe9'\n  -- \xe9\n;"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::clearStatement(c.statement), c.cleaned) << c.name;
}

TEST(TransactionMode, Text) {
  EXPECT_EQ(String(TransactionMode::TransactionEnabled), "transaction_enabled");
  EXPECT_EQ(String(TransactionMode::TransactionDisabled), "transaction_disabled");
  for (int64_t v : {0, 3, -1}) {
    const auto m = static_cast<TransactionMode>(v);
    EXPECT_EQ(platform::Sprintf("%v", m), platform::Sprintf("unknown transaction mode (%d)", v));
  }
}

}  // namespace
}  // namespace vorrel
