/*
 * Pins the exact output of Sprintf through tables of input and expected text: ordinary verbs, then
 * quoting, then the markers for formats and arguments that do not fit. In the first and last tests
 * the Sprintf calls run while the table is built and the loop only compares; the quoting test
 * formats inside its loops.
 */
#include "platform/format/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/errors/errors.h"

namespace {

using platform::Sprintf;
using platform::fmt::CodePoint;

struct Dir {
  bool up;
};
// Found by argument-dependent lookup, so it has to stay in the same namespace as Dir; that is what
// lets a Dir be passed to Sprintf.
std::string FormatValue(const Dir& d) { return d.up ? "up" : "down"; }

TEST(Sprintf, Verbs) {
  // A named object, because the formatting argument keeps only a pointer to the error.
  const platform::Error err = platform::New("boom");
  // The integer limits check both ends of the conversion: the lowest int64_t and the highest
  // uint64_t, which must not pass through a signed type. CodePoint{-1} and the surrogate 0xD800
  // both have to come out as ef bf bd, the UTF-8 form of U+FFFD.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("plain"), "plain"},
      {Sprintf("%d|%v|%s", 42, -7, int64_t{9}), "42|-7|9"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%v %s", std::string("text"), std::string_view("view")), "text view"},
      {Sprintf("%v", "c-string"), "c-string"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v|%s|%w", err, err, err), "boom|boom|boom"},
      {Sprintf("%v", platform::Error()), "<nil>"},
      {Sprintf("%v %s", Dir{true}, Dir{false}), "up down"},
      {Sprintf("%c%c%c", CodePoint{'a'}, 'b', char32_t{0x00e9}), "ab\xc3\xa9"},
      {Sprintf("%c", CodePoint{-1}), "\xef\xbf\xbd"},
      {Sprintf("%c", CodePoint{0xD800}), "\xef\xbf\xbd"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d%%", 5), "5%"},
      {Sprintf("%v", 1.5), "1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, Quote) {
  // Expected texts in raw strings show the backslashes as they appear in the output. The input
  // with a NUL inside is given its length, 5, since a std::string made from the bare literal would
  // end at "nul".
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\a\b\f\v\x01\x7f", 6), R"("\a\b\f\v\x01\x7f")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x0e\x1f\x1b ~", R"("\x0e\x1f\x1b ~")"},             // other controls; 20 and 7E kept
      {"caf\xc3\xa9 \xce\xbb", "\"caf\xc3\xa9 \xce\xbb\""},  // letters kept
      {"bad\xff\xfe", R"("bad\xff\xfe")"},                   // invalid UTF-8
      {"\xc3", R"("\xc3")"},                                 // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                 // surrogate: each byte
      {"\xc2\x85", R"("\u0085")"},                           // control above 7F
      {"\xe2\x80\xa8", R"("\u2028")"},                       // line separator
      {"\xee\x80\x80", R"("\ue000")"},                       // private use
      {"\xcd\xb8", R"("\u0378")"},                           // unassigned
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                  // U+FFFD (So) kept
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},                   // no-break space does not print
      {"\xe2\x80\x8b", R"("\u200b")"},                       // zero-width space (Cf)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},               // language tag (Cf), above BMP
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // emoji (So) kept
  };
  // The input is streamed so that a failure tells which row it came from.
  for (const auto& c : cases) EXPECT_EQ(Sprintf("%q", c.in), c.want) << c.in;
  // An error is quoted by its message, with the same escaping as a text.
  EXPECT_EQ(Sprintf("%q", platform::New("a\"b")), R"("a\"b")");
  struct CharacterCase {
    CodePoint in;
    std::string want;
  } characters[] = {
      {CodePoint{'\''}, R"('\'')"},
      {CodePoint{'"'}, R"('"')"},
      {CodePoint{'\\'}, R"('\\')"},
      {CodePoint{'\n'}, R"('\n')"},
      {CodePoint{0x7f}, R"('\x7f')"},
      {CodePoint{0xa0}, R"('\u00a0')"},
      {CodePoint{0xe0001}, R"('\U000e0001')"},
      {CodePoint{0xe9}, "'\xc3\xa9'"},
      {CodePoint{-1}, "'\xef\xbf\xbd'"},
      {CodePoint{0xD800}, "'\xef\xbf\xbd'"},
      {CodePoint{0x110000}, "'\xef\xbf\xbd'"},
  };
  for (const auto& c : characters) EXPECT_EQ(Sprintf("%q", c.in), c.want) << c.in.value;
}

TEST(Sprintf, MarkersInsteadOfCrashes) {
  // Each row breaks one rule and expects the text around the marker to survive, as in "1
  // %!v(MISSING)", where the first verb is still filled.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%v %v", 1), "1 %!v(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("%w", 3), "%!w(int=3)"},
      {Sprintf("%c", "x"), "%!c(string=x)"},
      {Sprintf("x", 1, "y"), "x%!(EXTRA int=1, string=y)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
