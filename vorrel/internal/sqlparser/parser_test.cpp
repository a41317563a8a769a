// The file parser: sections, blocks, directions, the line reader and the
// scan buffer pool.
#include "vorrel/internal/sqlparser/parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/plainlog/plainlog.h"
#include "platform/testing/env.h"
#include "platform/testing/output.h"
#include "platform/testing/source.h"
#include "vorrel/internal/sqlparser/internal.h"

namespace vorrel::sqlparser {
namespace {

using Stmts = std::vector<std::string>;

// A byte stream over a text, handing out at most `chunk` bytes per read (0:
// as much as asked), failing with `fail` once the text is used up when set.
class TextReader : public platform::fs::Reader {
 public:
  // With the defaults the reader hands over the whole text in as few reads as the caller allows
  // and then reports the end, so only tests about splitting or failing pass more.
  explicit TextReader(std::string text, size_t chunk = 0, platform::Error fail = {})
      : text_(std::move(text)), chunk_(chunk), fail_(std::move(fail)) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    // The failure waits until the text is used up, so the caller has received each byte before it
    // sees the error. Reading again gives the same error.
    if (pos_ == text_.size() && fail_) return fail_;
    // pos_ never passes text_.size(), so the subtraction cannot wrap. At the end of the text k is
    // 0, which is how the reader reports the end of the stream when no failure is set.
    size_t k = std::min(n, text_.size() - pos_);
    if (chunk_ > 0) k = std::min(k, chunk_);
    memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  // How far the parser has read, which shows whether it stopped early.
  size_t pos() const { return pos_; }

 private:
  std::string text_;
  size_t chunk_;
  platform::Error fail_;
  size_t pos_ = 0;
};

// Runs one quiet parse over a text held in memory. The result owns its strings, so the reader may
// go away on return. Tests that need a failing reader, the read position or debug output call
// ParseSQLMigration themselves.
platform::Result<ParsedMigration> parse(const std::string& text, Direction d, size_t chunk = 0) {
  TextReader r(text, chunk);
  return ParseSQLMigration(r, d, false);
}

// Has to stand above kCases: both are built at program start in the order they are defined here,
// and the expected messages there are joined with this string.
const std::string kLink = std::string(formatDocLink);

// The api command's built-in migration, read from its file: one statement
// in each direction.
const std::string& builtIn() {
  // Read from disk on the first call and kept, so later calls, including those on other threads,
  // share one string.
  static const std::string text =
      platform::testkit::ReadSourceFile("migrations/20260419141635_create_users_table.sql");
  return text;
}

// The statement of one direction of builtIn(), cut from the text: the Up
// statement stands between "-- +vorrel Up" and the empty line before
// "-- +vorrel Down", the Down statement on the lines after that one.
std::string builtInStatement(Direction d) {
  // The Down separator starts with two line feeds: the first ends the last line of the Up
  // statement, the second is the empty line. Cutting at its start therefore leaves the Up
  // statement without a trailing line feed, as the parser gives it.
  const std::string up = "-- +vorrel Up\n", down = "\n\n-- +vorrel Down\n";
  const std::string& text = builtIn();
  const size_t split = text.find(down);
  // An ASSERT cannot be used in a function that returns a value, so the check only records the
  // failure and the code goes on.
  EXPECT_TRUE(text.rfind(up, 0) == 0 && split != std::string::npos && text.back() == '\n') << text;
  // Without this return, adding down.size() to npos would wrap round and cut a meaningless piece
  // for Down.
  if (split == std::string::npos) return text;
  if (d == Direction::Up) return text.substr(up.size(), split - up.size());
  // The final 1 drops the line feed at the end of the file. With 100 bytes of text and split at
  // 60, the 18-byte separator puts the start at 78 and the length at 100 - 60 - 18 - 1 = 21, so
  // the statement ends at byte 98 and byte 99 is the line feed.
  return text.substr(split + down.size(), text.size() - split - down.size() - 1);
}

// The expected statements are cut from the migration file itself, so its SQL may change without
// touching this test, as long as the file keeps one statement in each direction and the layout
// that builtInStatement() looks for.
TEST(ParseSQLMigration, BuiltInMigrationInBothDirections) {
  const std::string up = builtInStatement(Direction::Up);
  // Whole, and in pieces that split lines and line ends.
  for (size_t chunk : {0, 1, 7}) {
    // Names the piece size in a failure, since the same checks run three times.
    SCOPED_TRACE(chunk);
    auto gotUp = parse(builtIn(), Direction::Up, chunk);
    ASSERT_TRUE(gotUp.ok()) << gotUp.error().Message();
    // Comparing whole vectors also checks the count: a statement split in two or a stray empty one
    // fails here.
    EXPECT_EQ(gotUp.value().stmts, Stmts{up});
    EXPECT_TRUE(gotUp.value().useTx);
    auto gotDown = parse(builtIn(), Direction::Down, chunk);
    ASSERT_TRUE(gotDown.ok()) << gotDown.error().Message();
    EXPECT_EQ(gotDown.value().stmts, Stmts{builtInStatement(Direction::Down)});
    EXPECT_TRUE(gotDown.value().useTx);
  }
}

// One file and what parsing it in one direction gives. When err is set, want and useTx are fillers
// that the test does not look at.
struct Case {
  const char* name;
  std::string file;
  Direction direction;
  Stmts want;
  bool useTx;
  std::string err;  // the whole error text when the parse fails
};

class Parse : public ::testing::TestWithParam<Case> {
 protected:
  // Runs once ahead of the first case, so the cases share one environment and must not change it.
  static void SetUpTestSuite() {
    env = std::make_unique<platform::testkit::ScopedEnv>();
    // NOPE is removed explicitly, because the cases with ${NOPE?} expect a failure that a value
    // inherited from the calling shell would prevent. SEMI lets a case get its closing semicolon
    // from substitution alone.
    env->Set("HOST", "db").Set("SEMI", ";").Unset("NOPE");
  }
  static void TearDownTestSuite() { env.reset(); }
  static inline std::unique_ptr<platform::testkit::ScopedEnv> env;
};

TEST_P(Parse, Files) {
  const Case& c = GetParam();
  auto got = parse(c.file, c.direction);
  // A non-empty err is what marks a case as expecting failure, so a failing case has to spell out
  // its message.
  if (!c.err.empty()) {
    // The streamed text is evaluated only when the assertion fails, which is when the parse
    // succeeded and there is a value to count.
    ASSERT_FALSE(got.ok()) << "statements: " << got.value().stmts.size();
    EXPECT_EQ(got.error().Message(), c.err);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().stmts, c.want);
  EXPECT_EQ(got.value().useTx, c.useTx);
}

constexpr Direction kUp = Direction::Up;
constexpr Direction kDown = Direction::Down;

// Parsed in both directions, because the state at the second Up differs: a collected block is
// stored and leads back to state 1, while a dropped one leaves the machine in state 3.
const std::string kBlockThenUp =
    "-- +vorrel Up\n-- +vorrel StatementBegin\nSELECT 1;\n-- +vorrel StatementEnd\n-- +vorrel Up\n";
// The missing semicolon is an error only when Up is collected. For Down the unfinished text
// belongs to the dropped section and the parse succeeds.
const std::string kUnfinishedUp = "-- +vorrel Up\nSELECT 1\n-- +vorrel Down\nSELECT 2;\n";
const std::string kUnfinishedDown = "-- +vorrel Up\nSELECT 1;\n-- +vorrel Down\nSELECT 2\n";
// Unlike a missing semicolon, a block left open fails in both directions, even when its section is
// dropped.
const std::string kOpenBlock =
    "-- +vorrel Up\nSELECT 1;\n-- +vorrel Down\n-- +vorrel StatementBegin\nx;\n";
// Substitution also runs on lines of the dropped section, so the unset variable in Down fails a
// parse for Up.
const std::string kSubstInDown =
    "-- +vorrel ENVSUB ON\n-- +vorrel Up\nSELECT 1;\n-- +vorrel Down\nSELECT ${NOPE?};\n";
// The exception to substitution in a dropped section: when Down is wanted, the machine stays in
// state 3 after the dropped block, and the line with ${NOPE?} passes without being substituted.
// For Up the same line is collected and fails.
const std::string kAfterDroppedBlock =
    "-- +vorrel ENVSUB ON\n-- +vorrel Up\n-- +vorrel StatementBegin\nSELECT 1;\n"
    "-- +vorrel StatementEnd\nSELECT ${NOPE?};\n-- +vorrel Down\nSELECT 2;\n";

// The numbers in the messages are parser states: 0 ahead of Up, 1 in the Up section, 2 in an Up
// block, 3 after its end, 4 in the Down section. Renumbering the states changes these texts. A \x
// escape takes in every hex digit that follows it, so a raw byte here needs a character other than
// a hex digit right behind it.
const Case kCases[] = {
    {"ByteOrderMark",
     "\xEF\xBB\xBF-- +vorrel Up\nSELECT 1;\n",
     kUp,
     {},
     false,
     "failed to parse migration: unexpected state 0 on line \"\\ufeff-- +vorrel Up\", see " +
         kLink},
    {"CarriageReturns",
     "-- +vorrel Up\r\nSELECT\r\r\n1;\r\n-- +vorrel Down\r\nSELECT 2;\r\n",
     kUp,
     {"SELECT\r\n1;"},
     true,
     ""},
    {"CarriageReturnsDown",
     "-- +vorrel Up\r\nSELECT 1;\r\n-- +vorrel Down\r\nSELECT 2;\r\n",
     kDown,
     {"SELECT 2;"},
     true,
     ""},
    {"LastLineWithoutLineFeed",
     "-- +vorrel Up\nSELECT 1;\nSELECT\n2;",
     kUp,
     {"SELECT 1;", "SELECT\n2;"},
     true,
     ""},
    {"LastLineWithCarriageReturnOnly", "-- +vorrel Up\nSELECT 1;\r", kUp, {"SELECT 1;"}, true, ""},
    {"AllowedAheadOfUp",
     "\n   \n-- comment\n-- +vorrel NO TRANSACTION\n-- +vorrel ENVSUB ON\n-- +vorrel ENVSUB OFF\n"
     "-- +vorrel Up\nSELECT '$HOST';\n",
     kUp,
     {"SELECT '$HOST';"},
     false,
     ""},
    {"TextAheadOfUp",
     "SELECT 1;\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "failed to parse migration: unexpected state 0 on line \"SELECT 1;\", see " + kLink},
    {"SubstitutedTextAheadOfUp",
     "-- +vorrel ENVSUB ON\nSELECT '$HOST';\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "failed to parse migration: unexpected state 0 on line \"SELECT 'db';\", see " + kLink},
    {"FailedSubstitutionAheadOfUp",
     "-- +vorrel ENVSUB ON\n${NOPE?}\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "variable substitution failed: $NOPE: not set:\n${NOPE?}"},
    {"DownFirst",
     "-- +vorrel Down\nSELECT 1;\n",
     kDown,
     {},
     false,
     "must start with '-- +vorrel Up' annotation, stateMachine=0, see " + kLink},
    {"StatementBeginFirst",
     "-- +vorrel StatementBegin\n",
     kUp,
     {},
     false,
     "'-- +vorrel StatementBegin' must be defined after '-- +vorrel Up' or '-- +vorrel Down' "
     "annotation, stateMachine=0, see " +
         kLink},
    {"StatementEndFirst",
     "-- +vorrel StatementEnd\n",
     kUp,
     {},
     false,
     "'-- +vorrel StatementEnd' must be defined after '-- +vorrel StatementBegin', see " + kLink},
    {"StatementEndWithoutBegin",
     "-- +vorrel Up\nSELECT 1;\n-- +vorrel StatementEnd\n",
     kUp,
     {},
     false,
     "'-- +vorrel StatementEnd' must be defined after '-- +vorrel StatementBegin', see " + kLink},
    {"CommentsInsideAStatementStay",
     "-- +vorrel Up\n-- lead\n\nSELECT\n-- inner\n\n1;\n",
     kUp,
     {"SELECT\n-- inner\n\n1;"},
     true,
     ""},
    {"CommentsAtBlockStartGo",
     "-- +vorrel Up\n-- +vorrel StatementBegin\n-- lead\n\nSELECT 1;\nSELECT 2;\n"
     "-- +vorrel StatementEnd\n",
     kUp,
     {"SELECT 1;\nSELECT 2;"},
     true,
     ""},
    {"BlanksStartAStatement",
     "-- +vorrel Up\n   \n-- kept\nSELECT 1;\n",
     kUp,
     {"-- kept\nSELECT 1;"},
     true,
     ""},
    {"CommentMentioningTheMarker",
     "-- +vorrel Up\n-- see +vorrel docs\n",
     kUp,
     {},
     false,
     "failed to parse annotation line \"-- see +vorrel docs\": \"see  docs\" not supported: "
     "invalid annotation"},
    {"TripleDash",
     "--- +vorrel Up\n",
     kUp,
     {},
     false,
     "failed to parse annotation line \"--- +vorrel Up\": \"-  Up\" not supported: invalid "
     "annotation"},
    {"SubstitutionFailsInTheDroppedSection",
     kSubstInDown,
     kUp,
     {},
     false,
     "variable substitution failed: $NOPE: not set:\nSELECT ${NOPE?};"},
    {"SyntaxErrorInTheDroppedSection",
     "-- +vorrel ENVSUB ON\n-- +vorrel Up\nSELECT ${1};\n-- +vorrel Down\nSELECT 2;\n",
     kDown,
     {},
     false,
     "variable substitution failed: Expected identifier to start with a letter, got 1:\nSELECT "
     "${1};"},
    {"ValuesInTheDroppedSectionDecideNothing",
     "-- +vorrel ENVSUB ON\n-- +vorrel Up\nSELECT '${NOPE}', '${HOST:-${NOPE?}}' -- x\n"
     "-- +vorrel StatementBegin\n${HOST?} $NOPE\n-- +vorrel StatementEnd\n-- +vorrel Down\n"
     "SELECT '$HOST';\n",
     kDown,
     {"SELECT 'db';"},
     true,
     ""},
    {"SubstitutionCollects",
     "-- +vorrel Up\n-- +vorrel ENVSUB ON\nSELECT '$HOST';\nSELECT 1$SEMI\n-- +vorrel ENVSUB OFF\n"
     "SELECT '$HOST';\n",
     kUp,
     {"SELECT 'db';", "SELECT 1;", "SELECT '$HOST';"},
     true,
     ""},
    {"NoTransactionInDownSection",
     "-- +vorrel Up\nSELECT 1;\n-- +vorrel Down\n-- +vorrel NO TRANSACTION\nSELECT 2;\n",
     kUp,
     {"SELECT 1;"},
     false,
     ""},
    {"NoTransactionInsideABlock",
     "-- +vorrel Up\n-- +vorrel StatementBegin\n-- +vorrel NO TRANSACTION\nSELECT 1;\n"
     "-- +vorrel StatementEnd\n",
     kUp,
     {"SELECT 1;"},
     false,
     ""},
    {"UpWithoutStatements", "-- +vorrel Up\n", kUp, {}, true, ""},
    {"UpWithoutStatementsDown", "-- +vorrel Up\n\n-- +vorrel Down\n", kDown, {}, true, ""},
    {"EmptyFile",
     "",
     kUp,
     {},
     false,
     "failed to parse migration: must start with '-- +vorrel Up' annotation, see " + kLink},
    {"OnlyComments",
     "-- one\n\n-- two\n",
     kDown,
     {},
     false,
     "failed to parse migration: must start with '-- +vorrel Up' annotation, see " + kLink},
    {"SecondUpAfterStatements",
     "-- +vorrel Up\nSELECT 1;\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "duplicate '-- +vorrel Up' annotations; stateMachine=1, see " + kLink},
    {"SecondUpInsideBlock",
     "-- +vorrel Up\n-- +vorrel StatementBegin\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "duplicate '-- +vorrel Up' annotations; stateMachine=2, see " + kLink},
    {"SecondUpInDownSection",
     "-- +vorrel Up\n-- +vorrel Down\n-- +vorrel Up\n",
     kUp,
     {},
     false,
     "duplicate '-- +vorrel Up' annotations; stateMachine=4, see " + kLink},
    {"SecondUpAfterBlockUp",
     kBlockThenUp,
     kUp,
     {},
     false,
     "duplicate '-- +vorrel Up' annotations; stateMachine=1, see " + kLink},
    {"SecondUpAfterBlockDown",
     kBlockThenUp,
     kDown,
     {},
     false,
     "duplicate '-- +vorrel Up' annotations; stateMachine=3, see " + kLink},
    {"UnfinishedBeforeDownUp",
     kUnfinishedUp,
     kUp,
     {},
     false,
     "failed to parse migration: state 1, direction: up: unexpected unfinished SQL query: "
     "\"SELECT 1\": missing semicolon?"},
    {"UnfinishedBeforeDownDown", kUnfinishedUp, kDown, {"SELECT 2;"}, true, ""},
    {"UnfinishedAtEndDown",
     kUnfinishedDown,
     kDown,
     {},
     false,
     "failed to parse migration: state 4, direction: down: unexpected unfinished SQL query: "
     "\"SELECT 2\": missing semicolon?"},
    {"UnfinishedAtEndUp", kUnfinishedDown, kUp, {"SELECT 1;"}, true, ""},
    {"OpenBlockUp",
     kOpenBlock,
     kUp,
     {},
     false,
     "failed to parse migration: missing '-- +vorrel StatementEnd' annotation"},
    {"OpenBlockDown",
     kOpenBlock,
     kDown,
     {},
     false,
     "failed to parse migration: missing '-- +vorrel StatementEnd' annotation"},
    {"EmptyBlocks",
     "-- +vorrel Up\n-- +vorrel StatementBegin\n-- +vorrel StatementEnd\nSELECT 1;\n"
     "-- +vorrel StatementBegin\n-- only a comment\n\n-- +vorrel StatementEnd\n"
     "-- +vorrel StatementBegin\n   \n-- +vorrel StatementEnd\n",
     kUp,
     {"", "SELECT 1;", "", ""},
     true,
     ""},
    {"SemicolonsInsideABlock",
     "-- +vorrel Up\n-- +vorrel StatementBegin\nSELECT 1;\nSELECT 2;\n-- +vorrel StatementEnd\n"
     "-- +vorrel Down\n-- +vorrel StatementBegin\nSELECT 3;\n-- +vorrel StatementEnd\n",
     kDown,
     {"SELECT 3;"},
     true,
     ""},
    {"DownInsideABlock",
     "-- +vorrel Up\n-- +vorrel StatementBegin\n-- +vorrel Down\n",
     kUp,
     {},
     false,
     "must start with '-- +vorrel Up' annotation, stateMachine=2, see " + kLink},
    {"DroppedBlockKeepsItsEndStateUp",
     kAfterDroppedBlock,
     kUp,
     {},
     false,
     "variable substitution failed: $NOPE: not set:\nSELECT ${NOPE?};"},
    {"DroppedBlockKeepsItsEndStateDown", kAfterDroppedBlock, kDown, {"SELECT 2;"}, true, ""},
    {"StatementBeginAfterDroppedBlockInDown",
     "-- +vorrel Up\nSELECT 1;\n-- +vorrel Down\n-- +vorrel StatementBegin\nA;\n"
     "-- +vorrel StatementEnd\n-- +vorrel StatementBegin\nB;\n-- +vorrel StatementEnd\n",
     kUp,
     {"SELECT 1;"},
     true,
     ""},
    {"InvalidBytesKeptWithoutSubstitution",
     "-- +vorrel Up\nSELECT '\xFF';\n",
     kUp,
     {"SELECT '\xFF';"},
     true,
     ""},
    {"InvalidBytesReplacedWithSubstitution",
     "-- +vorrel Up\n-- +vorrel ENVSUB ON\nSELECT '\xFF';\n",
     kUp,
     {"SELECT '\xEF\xBF\xBD';"},
     true,
     ""},
};

// The name becomes part of the test's name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Parse, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The line end counts towards the limit: n - 1 bytes plus "\n" fill the buffer exactly and fit,
// and so do n - 2 bytes plus "\r\n". A last line with no line end still has to be one byte shorter
// than the buffer.
TEST(ParseSQLMigration, LineLengthLimits) {
  const size_t n = kScanBufferSize;
  // The fixed text takes 10 bytes, 8 in front and 2 behind, so the result is exactly len bytes
  // long. len must be at least 10, or the subtraction wraps.
  auto statement = [](size_t len) { return "SELECT '" + std::string(len - 10, 'x') + "';"; };
  const std::string tooLong = "failed to scan migration: " + errLineTooLong.Message();
  struct LineCase {
    const char* name;
    std::string stmt, lineEnd;
    bool fits;
  } cases[] = {
      {"one byte shorter than the buffer", statement(n - 1), "\n", true},
      {"as long as the buffer", statement(n), "\n", false},
      {"two bytes shorter, with CRLF", statement(n - 2), "\r\n", true},
      {"one byte shorter, with CRLF", statement(n - 1), "\r\n", false},
      {"last line, one byte shorter", statement(n - 1), "", true},
      {"last line as long as the buffer", statement(n), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "-- +vorrel Up\n" + c.stmt + c.lineEnd;
    // The outcome must not depend on how the bytes arrive: once as much as the parser asks for,
    // once with each read capped at 1048576 bytes.
    for (size_t chunk : {size_t{0}, size_t{1} << 20}) {
      auto got = parse(file, Direction::Up, chunk);
      if (c.fits) {
        ASSERT_TRUE(got.ok()) << got.error().Message();
        // Compared inside EXPECT_TRUE so that a mismatch does not print two statements about as
        // long as the buffer.
        EXPECT_TRUE(got.value().stmts == Stmts{c.stmt});
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().Message(), tooLong);
        // The text alone would also match an error built from the same words; this checks that the
        // wrapped error can still be recognised.
        EXPECT_TRUE(platform::Is(got.error(), errLineTooLong));
      }
    }
  }
}

TEST(ParseSQLMigration, ReadErrorsAreWrapped) {
  const platform::Error boom = platform::New("boom");
  // The bytes read before the failure still count as lines.
  TextReader partial("-- +vorrel Up\nSELECT 1;", 0, boom);
  // The text by itself would parse into one finished statement, so the failure can come only from
  // the reader, and it must win over the statement already read.
  auto got = ParseSQLMigration(partial, Direction::Up, false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "failed to scan migration: boom");
  EXPECT_TRUE(platform::Is(got.error(), boom));
}

TEST(ParseSQLMigration, StopsReadingAtTheFirstFailure) {
  const std::string bad = "-- +vorrel Down\n";
  // Empty lines are harmless, so only the first line can fail. They stretch the text past three
  // buffers, which would let a parser that read on move the position beyond the first one.
  TextReader r(bad + std::string(3 * kScanBufferSize, '\n'));
  ASSERT_FALSE(ParseSQLMigration(r, Direction::Up, false).ok());
  EXPECT_EQ(r.pos(), kScanBufferSize);  // one buffer's worth, not the rest
}

// Captures what the plain logger writes during a parse.
std::vector<std::string> debugLines(const std::string& file) {
  platform::testkit::MemoryFile out;
  // The logger's output is set for the whole process, so nothing else may log while this capture
  // runs.
  platform::plainlog::SetOutputFdForTesting(out.fd());
  TextReader r(file);
  auto got = ParseSQLMigration(r, Direction::Up, true);
  // Only records a failure, so control still reaches the line that points the logger back at
  // standard error.
  EXPECT_TRUE(got.ok());
  platform::plainlog::SetOutputFdForTesting(2);
  std::vector<std::string> lines;
  for (const std::string& line : platform::testkit::Lines(out.Take())) {
    // The expected lines hold bare messages, so each captured line is reduced to its message
    // before the comparison.
    lines.push_back(platform::testkit::PlainMessage(line));
  }
  return lines;
}

TEST(ParseSQLMigration, DebugLinesGoToThePlainLogger) {
  // State machine messages are wrapped in terminal colour codes, while lines echoed from the file
  // stay bare, which tells the two apart in the expected list.
  auto grey = [](const std::string& s) { return "\x1b[90mStateMachine: " + s + "\x1b[00m"; };
  // Each file line comes first, followed by the steps it caused. "SELECT 2;" has none because a
  // line inside a block is merely collected, while the StatementEnd line causes three: 2 to 3, the
  // store, and 3 back to 1.
  const std::vector<std::string> want = {
      "-- +vorrel Up",
      grey("set 0 => 1"),
      "-- first",
      grey("ignore comment"),
      "SELECT 1;",
      grey("store simple Up query"),
      "-- +vorrel StatementBegin",
      grey("set 1 => 2"),
      "SELECT 2;",
      "-- +vorrel StatementEnd",
      grey("set 2 => 3"),
      grey("store Up statement"),
      grey("set 3 => 1"),
      "-- +vorrel Down",
      grey("set 1 => 4"),
      "SELECT 3;",
      grey("ignore up"),
  };
  EXPECT_EQ(debugLines("-- +vorrel Up\n-- first\nSELECT 1;\n-- +vorrel StatementBegin\nSELECT 2;\n"
                       "-- +vorrel StatementEnd\n-- +vorrel Down\nSELECT 3;\n"),
            want);
}

TEST(BufferPool, ReusesIdleBuffers) {
  // Leaves at least one buffer idle, so the count read next already includes the one that the
  // later parses need.
  ASSERT_TRUE(parse(builtIn(), Direction::Up).ok());
  const uint64_t made = bufferPool().Made();
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(parse(builtIn(), i % 2 ? Direction::Up : Direction::Down).ok());
    // A parse that fails must give its buffer back too. If it kept it, the next parse would find
    // the pool empty and the count would rise.
    EXPECT_FALSE(parse("-- +vorrel Down\n", Direction::Up).ok());
  }
  EXPECT_EQ(bufferPool().Made(), made);
}

TEST(BufferPool, ConcurrentParses) {
  std::vector<std::thread> threads;
  // Atomic because all eight threads may add to it at once.
  std::atomic<int> failures{0};
  // Worked out before the threads start; they only read it.
  const Stmts down{builtInStatement(Direction::Down)};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; i++) {
        // Pieces of five bytes make every parse take many reads, which gives the threads more
        // chance to overlap and would show one thread's bytes turning up in another's buffer.
        auto got = parse(builtIn(), Direction::Down, 5);
        if (!got.ok() || got.value().stmts != down) failures++;
      }
    });
  }
  // The threads use failures and down by reference, so they must end before the count is read and
  // before these locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Idle buffers are reachable from every thread: work done on one thread after
// another, each thread new, needs no buffer beyond those the main thread's
// parse left idle.
TEST(BufferPool, IdleBuffersServeEveryThread) {
  const struct {
    const char* name;
    void (*work)();
  } cases[] = {
      {"parse", [] { EXPECT_TRUE(parse(builtIn(), Direction::Up).ok()); }},
      {"statement-end test", [] { EXPECT_TRUE(endsWithSemicolon("SELECT 1; -- done")); }},
  };
  ASSERT_TRUE(parse(builtIn(), Direction::Up).ok());
  const uint64_t made = bufferPool().Made();
  for (const auto& c : cases) {
    // Each thread ends before the next starts, so one idle buffer is enough for all ten. If idle
    // buffers were kept per thread, each new thread would start with none and the count would
    // rise. The statement-end test reads its words in place and takes no buffer.
    for (int i = 0; i < 10; i++) std::thread(c.work).join();
    EXPECT_EQ(bufferPool().Made(), made) << c.name;
  }
}

// Takers that hold their buffers at the same time each get their own, and
// the pool makes no more buffers than were held at once, however the holders
// come and go.
TEST(BufferPool, ConcurrentTakersGetDistinctBuffers) {
  // A pool of its own, so that parses in other tests do not affect the count.
  BufferPool pool;
  size_t peak = 0;
  // The first round makes 4 buffers and the second 8 more. The later rounds need at most 12 and
  // find them idle, so the expected counts are 4, 12, 12, 12, 12, 12.
  for (const size_t holders : {4, 12, 1, 3, 12, 7}) {
    peak = std::max(peak, holders);
    std::vector<char*> held(holders);
    // Keeps every thread holding its buffer until all have one. Without it an early thread could
    // return its buffer before a later one asks, and the same pointer would rightly appear twice.
    std::barrier allHold(static_cast<std::ptrdiff_t>(holders));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < holders; t++) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        BufferPool::Buffer b = pool.Get();
        // Each thread writes only its own element, so no lock is needed. The address is noted
        // before the buffer is moved back into the pool.
        held[t] = b.get();
        allHold.arrive_and_wait();
        pool.Put(std::move(b));
      });
    }
    for (auto& t : threads) t.join();
    // Sorting puts equal addresses side by side, which is the only place adjacent_find looks for
    // them.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << holders << " holders";
    // A round with one holder would pass the check for duplicates even with a null buffer, so null
    // is ruled out separately.
    EXPECT_EQ(std::count(held.begin(), held.end(), nullptr), 0) << holders << " holders";
    // Compared with the largest round so far and not the current one, since idle buffers stay in
    // the pool when fewer threads need them.
    EXPECT_EQ(pool.Made(), peak) << "after " << holders << " holders";
  }
}

TEST(Direction, TextForms) {
  EXPECT_EQ(platform::Sprintf("%v %s", FromBool(true), FromBool(false)), "up down");
  EXPECT_EQ(String(Direction::Up), "up");
  // Formatting through a const reference must find the same text form as formatting a plain value.
  const Direction& ref = Direction::Down;
  EXPECT_EQ(platform::Sprintf("%v", ref), "down");
}

}  // namespace
}  // namespace vorrel::sqlparser
