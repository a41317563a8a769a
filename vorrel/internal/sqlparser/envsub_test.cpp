// Substitution of environment variables.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/env.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {
namespace {

// Runs environment substitution on single lines under a fixed set of variables and compares the
// exact text or error message. The fixture sets the variables before each test. Tables of cases
// then go through one helper, which runs both the substitution and the check that returns only an
// error, so the two cannot drift apart. Two tests leave the helper out: one for very deep nesting,
// one for the lookup of names itself.
class Envsubst : public ::testing::Test {
 protected:
  void SetUp() override {
    // EMPTY is set but empty and NOPE is unset, which is what tells the forms apart: `${EMPTY:-x}`
    // gives "x" but `${EMPTY-x}` gives "". HOST has two bytes, so the offset cases count within
    // "db".
    env_.Set("HOST", "db").Set("EMPTY", "").Unset("NOPE");
    // The literal is split after `\x9F` because E is a hex digit and would otherwise be read as
    // part of the escape.
    env_.Set(
        "GR\xC3\x9C\xC3\x9F"
        "E_1",
        "hallo");  // a name with non-ASCII letters
  }
  platform::testkit::ScopedEnv env_;
};

struct Case {
  std::string line;
  std::string want;  // the result, or the error text
  bool fails;
};

void check(const Case& c) {
  auto got = envsubst(c.line);
  // The check without the text fails exactly when the substitution does.
  envSubstituter s;
  const platform::Error checked = s.Check(c.line);
  // Success counts as an empty message on both sides, so one comparison covers whether each call
  // fails and with which text.
  EXPECT_EQ(checked ? checked.Message() : "", got.ok() ? "" : got.error().Message()) << c.line;
  // A failed ASSERT returns from this helper only, before the wrong side of `got` is read; the
  // caller's loop goes on with its next case.
  if (c.fails) {
    ASSERT_FALSE(got.ok()) << c.line << " gave " << got.value();
    EXPECT_EQ(got.error().Message(), c.want) << c.line;
  } else {
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.line;
  }
}

TEST_F(Envsubst, Forms) {
  // A space before the minus sign makes an offset: `${HOST: -1}` gives "b", while `${HOST:-2}` is
  // the default form and gives "db". An offset before the start is clamped, so `${HOST: -9:1}`
  // gives "d". A negative length counts back from the end: `${HOST:0:-1}` stops one byte early, at
  // "d".
  const Case cases[] = {
      {"$HOST", "db", false},
      {"${HOST}x", "dbx", false},
      {"$HOSTx", "", false},
      {"$HOST-1", "db-1", false},
      {"${NOPE:-x} and ${EMPTY:-x}", "x and x", false},
      {"${EMPTY-x}", "", false},
      {"${NOPE-x}", "x", false},
      {"${EMPTY?}", "", false},
      {"${HOST:-${NOPE?}}", "db", false},
      {"${HOST:1} and ${HOST: -1}", "b and b", false},
      {"${HOST:0:1} and ${HOST:0:-1}", "d and d", false},
      {"${HOST:5}", "", false},
      {"${HOST:-2}", "db", false},
      {"${HOST:1:0}|${HOST: -9:1}|${HOST:1:-5}|${HOST: +1 : 9 }", "|d||b", false},
      {"${NOPE:0:3}", "", false},
      {"\\$HOST", "$HOST", false},
      {"$$HOST", "$HOST", false},
      {"\\\\$HOST", "\\\\db", false},
      {"\\x\\", "\\x\\", false},
      {"cost$", "cost$", false},
      {"$(date)", "$(date)", false},
      {"$(echo $HOST)", "$(echo db)", false},
      {"'$HOST'", "'db'", false},
      {"$$ BEGIN RETURN 1; END $$", "$ BEGIN RETURN 1; END $", false},
      {"a } b", "a } b", false},
      {"${NOPE:-${EMPTY:-${HOST}}}!", "db!", false},
      {"${NOPE-a\\$b$$c\\\\}", "a$b$c\\\\", false},
      {"${NOPE:-$(x}", "$(x", false},
      {"$GR\xC3\x9C\xC3\x9F"
       "E_1.",
       "hallo.", false},
      {"x\xFFy\xE2\x82", "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"$HOST\xFF", "db\xEF\xBF\xBD", false},
      {"caf\xC3\xA9 $HOST", "caf\xC3\xA9 db", false},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(Envsubst, Failures) {
  // Messages show the end of the line as U+FFFD, just like an invalid byte. A required form whose
  // WORD expands to nothing falls back to "not set".
  const Case cases[] = {
      {"${NOPE?}", "$NOPE: not set", true},
      {"${NOPE?set it}", "$NOPE: set it", true},
      {"${NOPE?$EMPTY}", "$NOPE: not set", true},
      {"${NOPE?is $HOST}", "$NOPE: is db", true},
      {"cost$ x", "Expected identifier to start with a letter, got  ", true},
      {"$1", "Expected identifier to start with a letter, got 1", true},
      {"${}", "Expected identifier to start with a letter, got }", true},
      {"${", "Expected identifier to start with a letter, got \xEF\xBF\xBD", true},
      {"$\xFF", "Expected identifier to start with a letter, got \xEF\xBF\xBD", true},
      {"${HOST!}", "Expected an operator, got !", true},
      {"${HOST", "Expected an operator, got \xEF\xBF\xBD", true},
      {"${HOST=x}", "Expected an operator, got =", true},
      {"${HOST:-x", "Expected brace expansion to end with }, got \xEF\xBF\xBD", true},
      {"${HOST:1:2", "Expected brace expansion to end with }, got \xEF\xBF\xBD", true},
      {"${HOST:x}", "Unable to parse offset: parsing \"x\": invalid syntax", true},
      {"${HOST:}", "Unable to parse offset: parsing \"\": invalid syntax", true},
      {"${HOST:?x}", "Unable to parse offset: parsing \"?x\": invalid syntax", true},
      {"${HOST:1", "Unable to parse length: parsing \"\": invalid syntax", true},
      {"${HOST:1:2:3}", "Unable to parse length: parsing \"2:3\": invalid syntax", true},
      {"${HOST:99999999999999999999}",
       "Unable to parse offset: parsing \"99999999999999999999\": value out of range", true},
      {"${HOST:-$}", "Expected identifier to start with a letter, got }", true},
      // The syntax of the whole line is read before any lookup.
      {"${NOPE?} ${HOST!}", "Expected an operator, got !", true},
      // A WORD that is not used is still read.
      {"${HOST:-${1}}", "Expected identifier to start with a letter, got 1", true},
      // Lookups fail left to right, inner WORDs first.
      {"${NOPE?${NOPE2?inner}} ${NOPE3?}", "$NOPE2: inner", true},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(Envsubst, ExtremeOffsets) {
  // These are the limits of a signed 64-bit integer, where plain arithmetic would overflow: offset
  // 1 plus the largest length has no such value, nor has the smallest number negated. The results
  // must be clamped to the two bytes of "db".
  const Case cases[] = {
      {"${HOST:-9223372036854775808}", "db", false},  // the default form
      {"${HOST: -9223372036854775808:9223372036854775807}", "db", false},
      {"${HOST:9223372036854775807:-9223372036854775808}", "", false},
      {"${HOST:1:9223372036854775807}", "b", false},
      {"${HOST:0:-9223372036854775808}", "", false},
  };
  for (const auto& c : cases) check(c);
}

// Plain text is scanned in blocks of bytes: every special byte is found
// wherever it stands in a long run, at the end of a block or of the line too.
TEST_F(Envsubst, SpecialBytesAtEveryPositionOfLongText) {
  // HOST is in braces so that the b's that follow do not become part of its name.
  const struct {
    std::string special, want;
  } kinds[] = {{"${HOST}", "db"},
               {"\\$", "$"},
               {"}", "}"},
               {"\xC3\x9F", "\xC3\x9F"},
               {"\xFF", "\xEF\xBF\xBD"}};
  for (const auto& k : kinds) {
    // Moving the start one byte at a time also makes the longer sequences straddle a block edge at
    // some position.
    for (size_t at = 0; at <= 40; at++) {
      for (size_t after : {0, 1, 15, 16, 17}) {
        const std::string head(at, 'a'), tail(after, 'b');
        check({head + k.special + tail, head + k.want + tail, false});
      }
    }
  }
}

TEST_F(Envsubst, DeepNestingNeedsNoDeepStack) {
  // The line comes to 1,800,005 bytes. One call per level could exhaust the stack, so open
  // expansions have to be kept on the heap.
  const int depth = 200000;
  std::string line;
  for (int i = 0; i < depth; i++) line += "${NOPE:-";
  line += "$HOST";
  // Each opened brace needs its own closing one, or the line fails as a syntax error. NOPE is
  // unset, so every level passes its WORD outwards and "db" comes out unchanged.
  line += std::string(depth, '}');
  auto got = envsubst(line);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), "db");
}

TEST_F(Envsubst, LookupTellsUnsetFromEmpty) {
  envWrapper env;
  EXPECT_EQ(env.Get("HOST").value, "db");
  EXPECT_TRUE(env.Get("EMPTY").found);
  EXPECT_EQ(env.Get("EMPTY").value, "");
  EXPECT_FALSE(env.Get("NOPE").found);
  EXPECT_FALSE(env.Get("host").found);  // names are case-sensitive
  // A name is matched whole, not as the start or the end of another.
  EXPECT_FALSE(env.Get("HOS").found);
  // This holds only while the surrounding process has no HOSTX of its own; the fixture does not
  // unset it.
  EXPECT_FALSE(env.Get("HOSTX").found);
  EXPECT_FALSE(env.Get("OST").found);
  EXPECT_FALSE(env.Get("").found);
  env_.Set("Q", "q");  // names of one byte
  EXPECT_EQ(env.Get("Q").value, "q");
  EXPECT_FALSE(env.Get("H").found);
  env_.Unset("Q");
  // With both names set, where one begins with the other, each must still give its own value.
  env_.Set("HOSTX", "x");
  EXPECT_EQ(env.Get("HOSTX").value, "x");
  EXPECT_EQ(env.Get("HOST").value, "db");
}

}  // namespace
}  // namespace vorrel::sqlparser
