/*
 * Checks pattern matching, path helpers, path errors and globbing without touching the disk. Match
 * and the path helpers are driven by tables of inputs and expected results. Globbing runs over
 * ListingFS, an in-memory tree whose listings each test fills in, so the results depend only on
 * the pattern and those entries. Malformed patterns are checked both directly and through the
 * glob, because they must be reported even when no name could match.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/errors/errors.h"
#include "platform/fs/path.h"

namespace platform::fs {
namespace {

enum Want { kNo, kYes, kBad };

struct MatchCase {
  const char* pattern;
  const char* name;
  Want want;
};

// The rows with several stars exercise the retry in Match. For "a*b*c" on "abcb", "a", "b" and "c"
// match in turn but leave "b"; the last chunk must use up the name, so the star tries later
// positions, finds no other "c", and the answer is no. Class rows pin that "]" cannot come first
// unescaped and that a negated class still refuses "/".
TEST(Match, Table) {
  const MatchCase cases[] = {
      {"abc", "abc", kYes},
      {"abc", "ABC", kNo},  // case-sensitive
      {"*.sql", "1_a.sql", kYes},
      {"*.sql", "1_a.SQL", kNo},
      {"*.sql", ".sql", kYes},
      {"*.sql", "a.sql.bak", kNo},
      {"*.sql", "d/a.sql", kNo},  // a star never takes "/"
      {"*", "", kYes},
      {"*", "a/b", kNo},
      {"a*b*c", "aXbYc", kYes},
      {"a*b*c", "abbbc", kYes},
      {"a*b*c", "abcb", kNo},
      {"a*", "a", kYes},
      {"?", "a", kYes},
      {"?", "", kNo},
      {"?", "/", kNo},
      {"?", "é", kYes},  // one character, two bytes
      {"??", "é", kNo},
      {"a?c", "abc", kYes},
      {"[abc]", "b", kYes},
      {"[abc]", "d", kNo},
      {"[a-c]x", "bx", kYes},
      {"[a-c]x", "dx", kNo},
      {"[^a-c]", "d", kYes},
      {"[^a-c]", "b", kNo},
      {"[!a-c]", "d", kYes},
      {"[!a-c]", "a", kNo},
      {"[a-cx-z]", "y", kYes},
      {"[\\]]", "]", kYes},
      {"[\\-]", "-", kYes},
      {"[é]", "é", kYes},
      {"[^é]", "é", kNo},
      {"[^a]", "/", kNo},
      {"\\*", "*", kYes},
      {"\\*", "a", kNo},
      {"\\?x", "?x", kYes},
      {"\\[a]", "[a]", kYes},
      {"\\\\", "\\", kYes},
      {"a\\", "a", kBad},
      {"[", "a", kBad},
      {"[]", "a", kBad},
      {"[]a]", "]", kBad},
      {"[-]", "-", kBad},
      {"[a-]", "a", kBad},
      {"[^]", "a", kBad},
      {"[a", "a", kBad},
      {"[a-b", "a", kBad},
      {"[\\", "a", kBad},
      // Malformed after an early mismatch, in the same or a later chunk.
      {"x[", "a", kBad},
      {"x*[", "a", kBad},
      {"x*y*\\", "a", kBad},
      {"a[", "", kBad},
      {"*[", "", kBad},
  };
  for (const auto& c : cases) {
    auto got = Match(c.pattern, c.name);
    if (c.want == kBad) {
      // ASSERT ends the test here, so error() is not read from a result that succeeded.
      ASSERT_FALSE(got.ok()) << c.pattern << " " << c.name;
      EXPECT_EQ(got.error(), ErrBadPattern()) << c.pattern;
      EXPECT_EQ(got.error().Message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got.ok()) << c.pattern << " " << c.name;
      EXPECT_EQ(got.value(), c.want == kYes) << c.pattern << " " << c.name;
    }
  }
}

// A ".." removes the element before it, stays when there is none to remove, and vanishes at the
// root: "a/../.." gives "..", while "/../a" gives "/a".
TEST(Path, CleanAndJoin) {
  const struct {
    const char* in;
    const char* want;
  } clean[] = {
      {"", "."},
      {".", "."},
      {"a//b", "a/b"},
      {"./a/", "a"},
      {"a/./b", "a/b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"a/../..", ".."},
      {"//", "/"},
      {"/a/b/../../c", "/c"},
  };
  for (const auto& c : clean) EXPECT_EQ(Clean(c.in), c.want) << c.in;

  EXPECT_EQ(Join(".", "*.sql"), "*.sql");
  EXPECT_EQ(Join("", "*.sql"), "*.sql");
  EXPECT_EQ(Join("db/", "*.sql"), "db/*.sql");
  EXPECT_EQ(Join("./db", "*.sql"), "db/*.sql");
  EXPECT_EQ(Join("/", "x"), "/x");
  // Two empty parts join to an empty string, although Clean turns an empty path into ".".
  EXPECT_EQ(Join("", ""), "");
}

// Trailing slashes are dropped but the path is not cleaned first, so "a/b/.." gives ".." and not
// "a".
TEST(Path, Base) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {".", "."},       {"/", "/"},
      {"///", "/"},       {"a", "a"},       {"a/", "a"},
      {"a//", "a"},       {"/a", "a"},      {"db/1_x.sql", "1_x.sql"},
      {"db/sub/", "sub"}, {"a/b/..", ".."}, {"./x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base(c.in), c.want) << c.in;
}

TEST(PathError, TextAndNotExist) {
  Error e = PathError("stat", "db/x", ENOENT);
  EXPECT_EQ(e.Message(), "stat db/x: No such file or directory");
  EXPECT_TRUE(Is(e, ErrNotExist()));
  // ENOTDIR counts as a missing file too: "f/x" cannot exist when "f" is a plain file.
  EXPECT_TRUE(Is(PathError("open", "f/x", ENOTDIR), ErrNotExist()));
  Error denied = PathError("open", "x", EACCES);
  EXPECT_EQ(denied.Message(), "open x: Permission denied");
  EXPECT_FALSE(Is(denied, ErrNotExist()));
}

// A tree of directories given by their sorted entries.
class ListingFS final : public ReadDirFS {
 public:
  // Keys must be spelled as the glob asks for them, that is cleaned, with "." for a pattern that
  // has no slash.
  std::map<std::string, std::vector<DirEntry>> dirs;

  // Globbing needs listings alone, so opening can simply fail.
  Result<std::unique_ptr<File>> Open(std::string_view name) override {
    return PathError("open", name, ENOENT);
  }
  Result<std::vector<DirEntry>> ReadDir(std::string_view name) override {
    auto it = dirs.find(std::string(name));
    // Plain files have no key either, so listing one fails and the glob passes over it without an
    // error.
    if (it == dirs.end()) return PathError("open", name, ENOENT);
    return it->second;
  }
};

TEST(GlobByListing, Table) {
  ListingFS fsys;
  fsys.dirs["."] = {
      {"1_a.sql", false}, {"2_B.SQL", false}, {"d.sql", true}, {"db", true}, {"x*y", true}};
  fsys.dirs["db"] = {{"1_a.sql", false}, {"2_b.sql", false}, {"sub", true}};
  fsys.dirs["db/sub"] = {{"3_c.sql", false}};
  fsys.dirs["x*y"] = {{"4_d.sql", false}};
  fsys.dirs["/abs"] = {{"5_e.sql", false}};
  const struct {
    const char* pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"*.sql", {"1_a.sql", "d.sql"}},  // a directory named like a file matches too
      {"*.SQL", {"2_B.SQL"}},
      {"db/*.sql", {"db/1_a.sql", "db/2_b.sql"}},  // sub/ not descended
      {"db/*", {"db/1_a.sql", "db/2_b.sql", "db/sub"}},
      {"./db//*.sql", {"db/1_a.sql", "db/2_b.sql"}},
      {"missing/*.sql", {}},
      {"1_a.sql/*", {}},  // not a directory
      {"*/*.sql", {"db/1_a.sql", "db/2_b.sql", "x*y/4_d.sql"}},
      {"x\\*y/*.sql", {"x*y/4_d.sql"}},
      {"/abs/*.sql", {"/abs/5_e.sql"}},
      {"db/2_b.sql", {"db/2_b.sql"}},
      {"db/", {}},
  };
  for (const auto& c : cases) {
    auto got = GlobByListing(fsys, c.pattern);
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.pattern;
  }
  // A malformed pattern fails even where no directory would be read.
  for (const char* bad : {"missing/[", "[/x", "db/*\\"}) {
    // The whole pattern is validated before it is split at slashes. In "[/x" the slash belongs to
    // the unclosed class, and "missing" has no listing whose names could expose the error.
    auto got = GlobByListing(fsys, bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error(), ErrBadPattern());
  }
}

}  // namespace
}  // namespace platform::fs
