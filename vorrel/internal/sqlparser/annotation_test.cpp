// Single-line rules: white space, annotation lines, statement ends.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors/errors.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {
namespace {

// White space is recognised as whole UTF-8 characters: C2 85 is trimmed, a lone 85 is not. Testing
// single bytes could cut the tail off some other character.
TEST(WhiteSpace, TrimsTheFormatsSetOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                      // U+0085, U+00A0
      {"\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},  // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF", "x"},  // U+2028, U+2029, U+202F
      {"\xE2\x81\x9Fx\xE3\x80\x80", "x"},              // U+205F, U+3000
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},              // the byte-order mark stays
      {"\x85x\x85", "\x85x\x85"},                      // a lone byte is no character
      {"x\xE2\x80", "x\xE2\x80"},                      // a cut character stays
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // U+200B is not white space
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

// Folding maps one character to one character, but the byte lengths may differ: "Statement" takes
// 9 bytes and its long-s form 10. Comparing sizes first would therefore give wrong answers.
TEST(EqualFold, SimpleCaseFolding) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"StatementBegin", "sTaTeMeNtBeGiN", true},
      {"\xC5\xBFtatement", "Statement", true},  // U+017F long s
      {"\xE2\x84\xAA", "k", true},              // U+212A Kelvin sign
      {"\xE2\x84\xAA", "K", true},
      {"\xC4\xB0", "i", false},        // U+0130 has no simple fold
      {"\xC3\x9F", "ss", false},       // no full folding
      {"\xCE\xA3", "\xCF\x82", true},  // capital sigma, final sigma
      {"Up", "Upp", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Annotation, Lines) {
  struct Case {
    std::string line;
    bool isAnnotation;
    // For "-- +vorrel Up +vorrel Down" the text is quoted after the hyphens and the first marker
    // are removed but before trimming, hence its two leading blanks. A leading form feed is
    // accepted, since only a blank or tab is refused at the start.
    std::string want;  // keyword, or the error text
  } cases[] = {
      {"-- +vorrel Up", true, "Up"},
      {"--+vorrel up", true, "Up"},
      {"-- +vorrelUp", true, "Up"},
      {"-- +vorrel statementbegin", true, "StatementBegin"},
      {"-- +vorrel envsub on", true, "ENVSUB ON"},
      {"-- +vorrel Up --", true, "Up"},
      {"--\t+vorrel\tUp", true, "Up"},
      {"-- +vorrel \xC5\xBFtatementEnd", true, "StatementEnd"},
      {"-- +vorrel no transaction", true, "NO TRANSACTION"},
      {"-- +vorrel ENVSUB OFF", true, "ENVSUB OFF"},
      {"-- +vorrel Down", true, "Down"},
      {"\f-- +vorrel Up", true, "Up"},
      {"  -- +vorrel Up", true,
       "\"  -- +vorrel Up\" contains leading whitespace: invalid annotation"},
      {"\t-- +vorrel Up", true,
       "\"\\t-- +vorrel Up\" contains leading whitespace: invalid annotation"},
      {"-- +vorrel", true, "empty annotation"},
      {"--- +vorrel Up", true, "\"-  Up\" not supported: invalid annotation"},
      {"-- +vorrel NO  TRANSACTION", true, "\"NO  TRANSACTION\" not supported: invalid annotation"},
      {"-- +vorrel ENVSUB\xC2\xA0ON", true,
       "\"ENVSUB\\u00a0ON\" not supported: invalid annotation"},
      {"-- +vorrel Up -- create users", true,
       "\"Up  create users\" not supported: invalid annotation"},
      {"-- +vorrel Up +vorrel Down", true,
       "\"  Up +vorrel Down\" contains multiple '+vorrel' annotations: invalid annotation"},
      {"-- see +vorrel docs", true, "\"see  docs\" not supported: invalid annotation"},
      {"-- +VORREL Up", false, ""},
      {"SELECT 1; -- +vorrel Up", false, ""},
      {"\xEF\xBB\xBF-- +vorrel Up", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(isAnnotationLine(c.line), c.isAnnotation);
    // extractAnnotation relies on the caller having asked isAnnotationLine first; it does not
    // itself require "--" or the marker.
    if (!c.isAnnotation) continue;
    auto got = extractAnnotation(c.line);
    // Both outcomes are compared with the same column. No keyword equals an error text, so success
    // where failure is expected still fails the test.
    if (got.ok()) {
      EXPECT_EQ(got.value(), c.want);
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(Annotation, ErrorsAreTheSharedValues) {
  // The empty case can be compared directly because it is returned unwrapped; the other errors
  // carry the line's text and need platform::Is.
  EXPECT_EQ(extractAnnotation("-- +vorrel  ").error(), errEmptyAnnotation);
  for (const char* line : {"  -- +vorrel Up", "-- +vorrel Up +vorrel", "-- +vorrel Sideways"}) {
    auto got = extractAnnotation(line);
    ASSERT_FALSE(got.ok()) << line;
    EXPECT_TRUE(platform::Is(got.error(), errInvalidAnnotation)) << line;
  }
}

// The line is judged word by word: reading stops at a word that starts with "--", and the last
// word before it must end in ";". In "SELECT 1;-- done" the hyphens sit inside the word "1;--", so
// "done" decides and the result is false. Quotes and block comments get no special treatment.
TEST(StatementEnd, Lines) {
  struct Case {
    std::string line;
    bool want;
  } cases[] = {
      {"SELECT 1;", true},
      {"SELECT 1; -- done", true},
      {"SELECT 1;-- done", false},
      {"SELECT 1 ;", true},
      {"  ;  ", true},
      {"SELECT 1 -- x;", false},
      {"-- comment;", false},
      {"", false},
      {"INSERT INTO t VALUES ('a;", true},
      {"SELECT 1 /* ; */", false},
      {"SELECT 'a -- b';", false},
      {"SELECT 1;\xC2\xA0", true},
      {"SELECT 1;\xEF\xBB\xBF", false},  // the mark belongs to the word
      {"SELECT 1;\xE3\x80\x80-- x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(endsWithSemicolon(c.line), c.want) << c.line;
}

// Hyphens are looked for in blocks of bytes: a "--" is seen wherever it
// stands in a long line, across the end of a block or in the last one too.
TEST(StatementEnd, DoubleDashAtEveryPositionOfLongLines) {
  for (size_t at = 0; at <= 40; at++) {
    // The lengths around 16 put the rest of the line just short of, at and just past a 16-byte
    // block, while the outer loop slides the hyphens over more than two such blocks.
    for (size_t after : {0, 1, 14, 15, 16, 17}) {
      const std::string head(at, 'a'), tail(after, 'b');
      // The word starting with "--" ends the reading, so the final "x;" is not seen; with a single
      // hyphen, as on the next line, it is.
      EXPECT_FALSE(endsWithSemicolon(head + " --" + tail + " x;")) << at << " " << after;
      EXPECT_TRUE(endsWithSemicolon(head + " -" + tail + " x;")) << at << " " << after;
      // With an empty tail the last word is "--;", a comment start. With one "b" it is "-b-;", an
      // ordinary word ending in ";".
      EXPECT_EQ(endsWithSemicolon(head + " -" + tail + "-;"), after > 0) << at << " " << after;
      // At position 0 the hyphens open the line and hide "x;". After any "a" they are inside a
      // word, and the reading goes on.
      EXPECT_EQ(endsWithSemicolon(head + "--" + tail + " x;"), at > 0) << at << " " << after;
      // Only when both fillers are empty does "--" stand alone and leave "x;" to decide. Otherwise
      // the last word is something like "a--", which lacks the semicolon.
      EXPECT_EQ(endsWithSemicolon("x; " + head + tail + "--"), at + after == 0)
          << at << " " << after;
    }
  }
}

// A word longer than the scan buffer can hold stops the reading of words; the
// words before it decide.
TEST(StatementEnd, WordsMustFitTheScanBuffer) {
  const size_t n = kScanBufferSize;
  // Builds a word of exactly len bytes with the semicolon last; len must be at least 1.
  auto word = [](size_t len) { return std::string(len - 1, 'x') + ";"; };
  // A word fits only if it and the white-space character after it take at most n bytes, and a last
  // word may have at most n-1. So n-3 bytes plus a three-byte space pass and n-2 plus the same
  // space do not. Where the long word is dropped, "a" gives false and "a;" gives true. Leading
  // blanks do not count towards the limit, as the last case shows.
  struct Case {
    std::string name, line;
    bool want;
  } cases[] = {
      {"last word of n-1 bytes", "a " + word(n - 1), true},
      {"last word of n bytes", "a " + word(n), false},
      {"word of n-1 bytes and a blank", "a " + word(n - 1) + " ", true},
      {"word of n bytes and a blank", "a; " + word(n) + " ", true},
      {"word of n-2 bytes and a three-byte space", "a " + word(n - 3) + "\xE3\x80\x80", true},
      {"word of n-2 bytes and a three-byte space", "a " + word(n - 2) + "\xE3\x80\x80", false},
      {"long line with a comment", std::string(n, ' ') + "b; -- c", true},
  };
  // Failures print the case name, since the lines themselves are about as long as the whole
  // buffer.
  for (const auto& c : cases) EXPECT_EQ(endsWithSemicolon(c.line), c.want) << c.name;
}

}  // namespace
}  // namespace vorrel::sqlparser
