/*
 * Checks the environment file code in two layers. A table of texts and expected entries drives
 * ParseEnvFile alone, with no file or environment involved. The EnvTest cases then change the real
 * process environment, through ApplyEnv with hand-made entries and through LoadEnvFile with
 * temporary files. They look at the result with getenv, where a null pointer (not set) and an
 * empty string (set to nothing) mean different things.
 */
#include "internal/config/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/env.h"
#include "platform/testing/process.h"

namespace ambrel::config {
namespace {

using Table = std::vector<EnvEntry>;
// An empty optional means that the whole text is rejected. It differs from an empty Table, which
// would be a successful parse that found no statement.
const std::optional<Table> kMalformed = std::nullopt;

// One row of the grammar table: `what` is the label printed on a failure, since all rows share a
// single test.
struct Case {
  const char* what;
  std::string text;
  std::optional<Table> want;
};

const Case kCases[] = {
    {"plain lines", "A=1\nB=two words\n", Table{{"A", "1"}, {"B", "two words"}}},
    {"leading white space and blank lines", "\n\n  \t A=1\n\n", Table{{"A", "1"}}},
    {"export and a blank", "export DB_PORT=5432\n", Table{{"DB_PORT", "5432"}}},
    {"export and several inline spaces", "export \t FOO=1", Table{{"FOO", "1"}}},
    {"export without a blank is part of the name", "exportFOO=1\n", Table{{"exportFOO", "1"}}},
    {"colon separates", "DB_NAME: ambrel\n", Table{{"DB_NAME", "ambrel"}}},
    {"blanks around the separator and an inline comment", "FOO = bar # note\n",
     Table{{"FOO", "bar"}}},
    {"a hash behind a value character belongs to the value", "FOO=a#b\n", Table{{"FOO", "a#b"}}},
    {"the last hash after inline space begins the comment", "FOO=a #b #c\n",
     Table{{"FOO", "a #b"}}},
    {"a value beginning with a hash is taken whole", "FOO=#x #y\n", Table{{"FOO", "#x #y"}}},
    {"a tab before the hash", "FOO=a\t#c\n", Table{{"FOO", "a"}}},
    {"a colon inside a value", "A=b:c=d\n", Table{{"A", "b:c=d"}}},
    {"empty values", "A=\nB=   \nC=''\nD=\"\"\n",
     Table{{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
    {"comments, the last without a line feed", "# top\nA=1\n  # indented\n# end",
     Table{{"A", "1"}}},
    {"a blank inside a name stays", "MY VAR \t= v\n", Table{{"MY VAR", "v"}}},
    {"dots and digits in a name", "a.b_2=x\n", Table{{"a.b_2", "x"}}},
    {"a Latin-1 letter byte in a name", "\xe9T\xe9=1\n", Table{{"\xe9T\xe9", "1"}}},
    {"UTF-8 letter whose second byte is no Latin-1 letter", "\xc3\xa9=1\n", kMalformed},
    {"a hyphen in a name", "A=1\nBAD-NAME=1\n", kMalformed},
    {"a name alone followed by further lines", "A=1\nONLYNAME\nB=2\n", kMalformed},
    {"a name alone with its line feed at the end", "A=1\nONLYNAME\n", kMalformed},
    {"a name alone on the last line, no line feed", "A=1\nLAST", Table{{"A", "1"}, {"", "LAST"}}},
    {"an empty name", "=v\n", Table{{"", "v"}}},
    {"CRLF", "A=1\r\nB=\"x\r\ny\"\r\n", Table{{"A", "1"}, {"B", "x\ny"}}},
    {"a lone carriage return ends a value", "A=one\rB=2", Table{{"A", "one"}, {"B", "2"}}},
    {"invalid UTF-8 in an unquoted value",
     "A=a\xff"
     "b\n",
     Table{{"A",
            "a\xef\xbf\xbd"
            "b"}}},
    {"the last value wins, in first-seen order", "A=1\nB=2\nA=3\n", Table{{"A", "3"}, {"B", "2"}}},
    // Quotes.
    {"double quotes span lines", "A=\"line1\nline2\"\nB=2\n",
     Table{{"A", "line1\nline2"}, {"B", "2"}}},
    {"single quotes are literal", "A='a\\nb $X ${X}'\n", Table{{"A", "a\\nb $X ${X}"}}},
    {"a hash inside quotes", "A=\"a #b\" # c\n", Table{{"A", "a #b"}}},
    {"an unclosed double quote", "A=\"abc\nB=2\n", kMalformed},
    {"an unclosed single quote", "A='abc", kMalformed},
    {"an escaped quote does not close", "A=\"a\\\"b\"\n", Table{{"A", "a\"b"}}},
    {"further quotes at the end are removed", "A=\"\\\"x\\\"\"\n", Table{{"A", "\"x\\"}}},
    {"another statement right behind the quote", "A=\"x\"B=2\n", Table{{"A", "x"}, {"B", "2"}}},
    {"text behind the quote that is no statement", "A=\"x\" junk\nB=1\n", kMalformed},
    {"text behind the quote reaching the end", "A=\"x\" junk", Table{{"A", "x"}, {"", "junk"}}},
    // Escapes in double quotes.
    {"escapes", "A=\"a\\nb\\rc\\td\\\\e\\\"f\"\n", Table{{"A", "a\nb\rctd\\e\"f"}}},
    {"pairs do not overlap", "A=\"\\\\n\"\n", Table{{"A", "\\n"}}},
    // Expansion.
    {"braced reference followed by a digit", "ONE=1\nTWO=${ONE}2\n",
     Table{{"ONE", "1"}, {"TWO", "12"}}},
    {"single quotes keep the reference", "ONE=1\nTWO='${ONE}2'\n",
     Table{{"ONE", "1"}, {"TWO", "${ONE}2"}}},
    {"every reference form, in double quotes", "A=x\nB=\"$A ${A} $A} ${A\"\n",
     Table{{"A", "x"}, {"B", "x x x x"}}},
    {"a name defined nowhere earlier", "B=[$LATER]\nLATER=1\n", Table{{"B", "[]"}, {"LATER", "1"}}},
    {"its own earlier value", "A=1\nA=${A}1\n", Table{{"A", "11"}}},
    {"the name ends at a lower-case letter", "A=1\nB=$Abc\n", Table{{"A", "1"}, {"B", "1bc"}}},
    {"a dollar that no name follows", "B=$abc ${abc} $\n", Table{{"B", "$abc ${abc} $"}}},
    {"an escaped reference stays as written", "A=1\nB=\\$A \\${A}\nC=\"\\$A\"\n",
     Table{{"A", "1"}, {"B", "$A ${A}"}, {"C", "$A"}}},
    {"a dollar and a parenthesis stay", "A=1\nB=$(A)\n", Table{{"A", "1"}, {"B", "$(A)"}}},
    {"a backslash before a dollar that begins no reference stays",
     "B=a\\$b\nC=a\\$\nD=\"a\\$b\"\nE=a\\${b}\nF=\"a\\$\"\nG='a\\$b'\nH=\\${}\nI=\\$(A)\n",
     Table{{"B", "a\\$b"},
           {"C", "a\\$"},
           {"D", "a\\$b"},
           {"E", "a\\${b}"},
           {"F", "a\\$"},
           {"G", "a\\$b"},
           {"H", "\\${}"},
           {"I", "\\$(A)"}}},
    {"an escaped reference with one brace or followed by lower case",
     "A=1\nB=\\${A\nC=\\$A}\nD=\\$Abc\nE=\\$a\n",
     Table{{"A", "1"}, {"B", "${A"}, {"C", "$A}"}, {"D", "$Abc"}, {"E", "\\$a"}}},
    {"a backslash before a lone dollar leaves the next reference alone", "A=1\nB=\\$$A\n",
     Table{{"A", "1"}, {"B", "\\$1"}}},
    {"two backslashes in double quotes leave one, which escapes the reference",
     "A=1\nB=\"\\\\$A\"\n", Table{{"A", "1"}, {"B", "$A"}}},
    {"an expanded value is not expanded again", "A=$B\nB=x\nC=\"\\${B}\"\nD=$C\n",
     Table{{"A", ""}, {"B", "x"}, {"C", "${B}"}, {"D", "${B}"}}},
};

TEST(ParseEnvFile, Grammar) {
  for (const Case& c : kCases) {
    std::optional<Table> got = ParseEnvFile(c.text);
    // A rejected text has no table to compare, and reading through the empty `want` would be
    // undefined, so the row ends here.
    if (!c.want) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    // This has to be an ASSERT: it leaves the test before the next line reads through an empty
    // optional. The rows after it are then not run.
    ASSERT_TRUE(got) << c.what << ": malformed";
    // Vector equality also compares positions, so this checks the first-seen order: A=1, B=2, A=3
    // must give A before B, with A holding 3.
    EXPECT_EQ(*got, *c.want) << c.what;
  }
}

// The process environment for one test, restored afterwards.
class EnvTest : public testing::Test {
 protected:
  // ApplyEnv skips names that are present, so a value inherited from outside would hide what a
  // test sets.
  void SetUp() override {
    for (const char* name : kNames) env_.Unset(name);
  }
  static constexpr const char* kNames[] = {"AMBREL_T_NEW", "AMBREL_T_EMPTY", "AMBREL_T_SET",
                                           "AMBREL_T_OTHER"};
  platform::testkit::ScopedEnv env_;
};

TEST_F(EnvTest, ApplyNeverReplacesAPresentVariable) {
  // Set to nothing, yet present: ApplyEnv looks for the name in the environment and does not look
  // at its value.
  setenv("AMBREL_T_EMPTY", "", 1);
  setenv("AMBREL_T_SET", "kept", 1);
  // One entry for each outcome: set, kept although empty, kept with a value, refused for its empty
  // name, refused for its NUL byte. The length 8 (3 + 1 + 4) is needed because construction from a
  // plain literal would stop at the NUL.
  ApplyEnv({{"AMBREL_T_NEW", "new"},
            {"AMBREL_T_EMPTY", "filled"},
            {"AMBREL_T_SET", "replaced"},
            {"", "refused"},
            {"AMBREL_T_OTHER", std::string("nul\0byte", 8)}});
  EXPECT_STREQ(getenv("AMBREL_T_NEW"), "new");
  EXPECT_STREQ(getenv("AMBREL_T_EMPTY"), "");
  EXPECT_STREQ(getenv("AMBREL_T_SET"), "kept");
  // Null shows that the entry was dropped as a whole; a value cut at the NUL would read "nul".
  EXPECT_EQ(getenv("AMBREL_T_OTHER"), nullptr);
}

TEST_F(EnvTest, LoadFileAllOrNothing) {
  platform::testkit::TempDir dir;
  // The second value refers to the first, so "1" followed by the literal 2 must arrive as "12".
  const std::string good =
      dir.Write("good.env", "AMBREL_T_NEW=1\nAMBREL_T_OTHER=${AMBREL_T_NEW}2\n");
  // The blank in the second line is allowed in a name, but the line feed after it is not, so
  // parsing fails there. By then the first statement has already been stored, which makes this a
  // test that stored entries are discarded too.
  const std::string bad = dir.Write("bad.env", "AMBREL_T_SET=1\nNO SEPARATOR\nAMBREL_T_EMPTY=2\n");

  LoadEnvFile(bad.c_str());
  EXPECT_EQ(getenv("AMBREL_T_SET"), nullptr);
  EXPECT_EQ(getenv("AMBREL_T_EMPTY"), nullptr);
  // LoadEnvFile reports nothing, so for this path and the directory the check is that the call
  // returns and the good file still loads afterwards.
  LoadEnvFile((dir / "missing.env").c_str());
  LoadEnvFile(dir.path().c_str());  // a directory cannot be read
  // Loaded last, while both of its names are still unset; a value left by an earlier call would
  // win over the file's.
  LoadEnvFile(good.c_str());
  EXPECT_STREQ(getenv("AMBREL_T_NEW"), "1");
  EXPECT_STREQ(getenv("AMBREL_T_OTHER"), "12");
}

}  // namespace
}  // namespace ambrel::config
