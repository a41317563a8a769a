/*
 * Table-driven checks of UTF-8 decoding, Unicode white space and decimal parsing. The functions
 * under test are pure, so the tests share no state and can run in any order. A loop puts each
 * table row through the same expectations; a failed EXPECT_ does not end the loop, so the text
 * streamed after it has to identify the row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/integer.h"
#include "platform/text/utf8.h"

namespace platform::text {
namespace {

// Valid and invalid rows sit on either side of a limit: E0 A0 80 is 0x800, the lowest three-byte
// value, while E0 9F BF would be 0x7FF, which fits in two bytes.
TEST(DecodeUtf8, ValidAndInvalidSequences) {
  const struct {
    const char* name;
    // The NUL row needs the explicit length: built from the literal "\0" the string would be
    // empty, and DecodeUtf8 requires pos < s.size().
    std::string bytes;
    int32_t code_point;
    size_t width;
  } cases[] = {
      {"NUL", std::string(1, '\0'), 0, 1},
      {"ASCII", "A", 'A', 1},
      {"last ASCII", "\x7f", 0x7f, 1},
      {"two bytes, lowest", "\xc2\x80", 0x80, 2},
      {"two bytes, highest", "\xdf\xbf", 0x7ff, 2},
      {"three bytes, lowest", "\xe0\xa0\x80", 0x800, 3},
      {"below the surrogates", "\xed\x9f\xbf", 0xd7ff, 3},
      {"above the surrogates", "\xee\x80\x80", 0xe000, 3},
      {"U+FFFD itself", "\xef\xbf\xbd", 0xfffd, 3},
      {"four bytes, lowest", "\xf0\x90\x80\x80", 0x10000, 4},
      {"highest code point", "\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      {"only the first character", "\xc3\xa9z", 0xe9, 2},
      {"stray continuation byte", "\x80", kInvalidCodePoint, 1},
      {"overlong two bytes (C0)", "\xc0\xaf", kInvalidCodePoint, 1},
      {"overlong two bytes (C1)", "\xc1\xbf", kInvalidCodePoint, 1},
      {"overlong three bytes", "\xe0\x9f\xbf", kInvalidCodePoint, 1},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", kInvalidCodePoint, 1},
      {"first surrogate", "\xed\xa0\x80", kInvalidCodePoint, 1},
      {"last surrogate", "\xed\xbf\xbf", kInvalidCodePoint, 1},
      {"above U+10FFFF", "\xf4\x90\x80\x80", kInvalidCodePoint, 1},
      {"lead byte F5", "\xf5\x80\x80\x80", kInvalidCodePoint, 1},
      {"lead byte FF", "\xff", kInvalidCodePoint, 1},
      {"cut short after one byte", "\xe2", kInvalidCodePoint, 1},
      {"cut short after two bytes", "\xe2\x82", kInvalidCodePoint, 1},
      {"cut short, four-byte lead", "\xf0\x9f\x98", kInvalidCodePoint, 1},
      {"no continuation byte", "\xc3(", kInvalidCodePoint, 1},
      {"third byte no continuation", "\xe2\x82(", kInvalidCodePoint, 1},
  };
  for (const auto& c : cases) {
    const DecodedCodePoint d = DecodeUtf8(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.valid(), c.code_point != kInvalidCodePoint) << c.name;
    // For U+FFFD itself this gives the same value as for an invalid byte; only valid() and the
    // width, 3 against 1, tell them apart.
    EXPECT_EQ(d.OrReplacement(),
              c.code_point == kInvalidCodePoint ? kReplacementCharacter : c.code_point)
        << c.name;
  }
}

TEST(DecodeUtf8, ReadsAtAPositionWithinItsView) {
  // The view ends inside the character: the bytes after it are not read.
  const std::string s = "a\xe2\x82\xac";
  EXPECT_EQ(DecodeUtf8(s, 1).code_point, 0x20ac);
  // Two bytes of the view remain at position 1, but the lead byte E2 needs three. The missing AC
  // still follows in memory, so reading past the view would wrongly give 0x20ac.
  EXPECT_EQ(DecodeUtf8(std::string_view(s).substr(0, 3), 1).code_point, kInvalidCodePoint);
  EXPECT_EQ(DecodeUtf8(s, 2).code_point, kInvalidCodePoint);  // a continuation byte
}

TEST(IsSpace, UnicodeWhiteSpace) {
  for (int32_t r : {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a,
                    0x2028, 0x2029, 0x202f, 0x205f, 0x3000}) {
    EXPECT_TRUE(IsSpace(r)) << std::hex << r;
  }
  // Being -1, it takes the r < 0x80 branch and must match neither test there.
  EXPECT_FALSE(IsSpace(kInvalidCodePoint));
  // Mostly the direct neighbours of the accepted values, such as 0x1fff and 0x200b around
  // 0x2000..0x200a.
  for (int32_t r :
       {0x00,   0x08,   0x0e,   0x1f,   0x21,   0x61,   0x7f,   0x84,   0x86,   0x9f,    0xff,
        0x180e, 0x1fff, 0x200b, 0x2027, 0x202a, 0x2060, 0x3001, 0xfeff, 0xfffd, 0x10ffff}) {
    EXPECT_FALSE(IsSpace(r)) << std::hex << r;
  }
}

// The negative side reaches one further than the positive. 18446744073709551616 is 2^64, which
// would wrap to 0 in unchecked unsigned arithmetic.
TEST(ParseInt64, Forms) {
  const struct {
    std::string_view text;
    std::optional<int64_t> value;
    // {} is kSyntax, the enumerator with value 0; in rows with a value it is never compared.
    IntError why;  // when value is nullopt
  } cases[] = {
      {"0", 0, {}},
      {"-0", 0, {}},
      {"+0", 0, {}},
      {"7", 7, {}},
      {"+42", 42, {}},
      {"-42", -42, {}},
      {"000123", 123, {}},
      {"9223372036854775807", INT64_MAX, {}},
      {"+9223372036854775807", INT64_MAX, {}},
      {"-9223372036854775808", INT64_MIN, {}},
      {"00000000000000000000000009", 9, {}},
      {"9223372036854775808", std::nullopt, IntError::kRange},
      {"-9223372036854775809", std::nullopt, IntError::kRange},
      {"18446744073709551615", std::nullopt, IntError::kRange},
      {"18446744073709551616", std::nullopt, IntError::kRange},
      {"99999999999999999999999", std::nullopt, IntError::kRange},
      {"99999999999999999999x", std::nullopt, IntError::kRange},
      {"9223372036854775808x", std::nullopt, IntError::kSyntax},
      {"", std::nullopt, IntError::kSyntax},
      {"+", std::nullopt, IntError::kSyntax},
      {"-", std::nullopt, IntError::kSyntax},
      {"+-1", std::nullopt, IntError::kSyntax},
      {"--1", std::nullopt, IntError::kSyntax},
      {"++1", std::nullopt, IntError::kSyntax},
      {" 1", std::nullopt, IntError::kSyntax},
      {"1 ", std::nullopt, IntError::kSyntax},
      {"1x", std::nullopt, IntError::kSyntax},
      {"0x10", std::nullopt, IntError::kSyntax},
      {"1_000", std::nullopt, IntError::kSyntax},
      {"1.0", std::nullopt, IntError::kSyntax},
      {"\xd9\xa1", std::nullopt, IntError::kSyntax},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    // Starts as the reason not expected, so a failure that leaves it unwritten is caught: "1x"
    // expects kSyntax and starts from kRange.
    IntError why = c.why == IntError::kSyntax ? IntError::kRange : IntError::kSyntax;
    const auto got = ParseInt64(c.text, &why);
    EXPECT_EQ(got, c.value) << '"' << c.text << '"';
    if (!c.value) {
      EXPECT_EQ(why, c.why) << '"' << c.text << '"';
    }
    // Without the pointer the result must be the same, and the default null must not be written
    // through.
    EXPECT_EQ(ParseInt64(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace platform::text
