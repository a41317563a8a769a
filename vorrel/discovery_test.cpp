/*
 * Tests discovery on two kinds of tree: an in-memory one that can stat and list but not glob, and
 * a real temporary directory. A table of cases runs collectMigrationsFS over MemFS and compares
 * either the exact error text or each entry's version, source, links and registration. Separate
 * tests cover the identity of shared errors and records, the parsing of file names, the range
 * edges and the path spellings an operating system accepts. The records made by registered() stand
 * for what a registry would hold.
 */
#include "vorrel/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/testing/process.h"
#include "vorrel/migrate.h"
#include "vorrel/osfs.h"

namespace vorrel {
namespace {

using detail::collectMigrationsFS;

// A read-only tree over a map of file paths, without its own pattern matching,
// so discovery goes through its directory listing. Paths follow the usual
// rules of such trees: no leading or trailing "/", no "." or ".." elements,
// "." alone names the root.
class MemFS : public platform::fs::StatFS, public platform::fs::ReadDirFS {
 public:
  // The contents stay empty because discovery works from names alone.
  explicit MemFS(std::vector<std::string> files) {
    for (auto& f : files) files_[f] = "";
  }

  // Stat and ReadDir are enough for discovery on this tree, so a call that reaches Open shows up
  // as an error.
  platform::Result<std::unique_ptr<platform::fs::File>> Open(std::string_view) override {
    return platform::New("not used");
  }

  platform::Result<platform::fs::FileInfo> Stat(std::string_view name) override {
    // An invalid path is reported as missing, not as malformed, which is why "./db" and "/db" end
    // in "directory does not exist".
    if (!valid(name)) return notExist("stat", name);
    platform::fs::FileInfo info;
    info.name = std::string(name);
    if (files_.count(std::string(name))) return info;
    // Directories are not stored; one exists as long as some file path lies beneath it.
    if (isDir(name)) {
      info.is_dir = true;
      return info;
    }
    return notExist("stat", name);
  }

  platform::Result<std::vector<platform::fs::DirEntry>> ReadDir(std::string_view name) override {
    if (!valid(name) || !isDir(name)) return notExist("readdir", name);
    // The map folds many paths below one subdirectory into a single entry and keeps the listing
    // sorted. For "db", the paths "db/sub/1_a.sql" and "db/3_dir.sql/x" give "3_dir.sql" and
    // "sub", both marked as directories.
    std::map<std::string, bool> entries;
    // The root has an empty prefix, so the comparison below spans no characters and lets each path
    // through.
    const std::string prefix = name == "." ? "" : std::string(name) + "/";
    for (const auto& [path, content] : files_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = path.substr(prefix.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        entries[rest] = false;
      } else {
        entries[rest.substr(0, slash)] = true;
      }
    }
    std::vector<platform::fs::DirEntry> out;
    for (auto& [n, dir] : entries) out.push_back({n, dir});
    return out;
  }

 private:
  static platform::Error notExist(std::string_view op, std::string_view name) {
    return platform::Errorf("%s %s: %w", op, name, platform::fs::ErrNotExist());
  }
  // Checks the elements between slashes one at a time. A leading, trailing or doubled slash
  // produces an empty element: "db/" splits into "db" and "", and is refused.
  static bool valid(std::string_view name) {
    if (name == ".") return true;
    if (name.empty()) return false;
    size_t i = 0;
    while (true) {
      size_t j = name.find('/', i);
      // For the last element the length is npos, which makes substr take the rest of the name.
      std::string_view e = name.substr(i, j == std::string_view::npos ? j : j - i);
      if (e.empty() || e == "." || e == "..") return false;
      if (j == std::string_view::npos) return true;
      i = j + 1;
    }
  }
  bool isDir(std::string_view name) const {
    if (name == ".") return true;
    // The slash keeps "db" from being found through a path such as "dbx/1_a.sql".
    const std::string prefix = std::string(name) + "/";
    // In sorted order the paths that start with the prefix follow directly from its lower bound,
    // so looking at that one key settles the question.
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }
  std::map<std::string, std::string> files_;
};

// Sets Registered, which newFoundMigration leaves false, so a test can tell a registry record from
// one made for a file. The links start at -1, so any other value seen later was written by
// discovery.
std::shared_ptr<Migration> registered(std::string source, int64_t version) {
  auto m = std::make_shared<Migration>();
  m->Source = std::move(source);
  m->Version = version;
  m->Registered = true;
  m->UseTx = true;
  m->Previous = -1;
  m->Next = -1;
  return m;
}

// The expected fields of one entry, compared in list order.
struct Found {
  int64_t version;
  std::string source;
  int64_t previous;
  int64_t next;
  bool registered;
};

// One row of the table. An empty wantErr means discovery must succeed and match `want`; otherwise
// the error text is compared and `want` is not looked at.
struct DiscoveryCase {
  const char* name;
  std::vector<std::string> files;
  std::string dir;
  int64_t current = 0;
  // With current 0 and this target, each valid version is in range, since the smallest is 1.
  int64_t target = INT64_MAX;
  MigrationRegistry registry;
  std::vector<Found> want;
  std::string wantErr;
};

TEST(Discovery, InMemoryTree) {
  // One above INT64_MAX, so its digits are well formed but the value does not fit; the row for the
  // largest version sits just below it.
  const std::string maxPlusOne = "9223372036854775808";
  // Several rows pin down less obvious results. "+7" and "008" are read as 7 and 8, so "007_a.sql"
  // and "7_b.sql" collide. The same collision passes unnoticed when the target is 5, because both
  // files are dropped before the duplicate check. A directory named "3_dir.sql" counts as a
  // migration, since matching goes by name.
  const DiscoveryCase cases[] = {
      {"the built-in set in the root",
       {"20260419141635_create_users_table.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {{20260419141635, "20260419141635_create_users_table.sql", -1, -1, false}},
       ""},
      {"sorted, joined with the directory and linked",
       {"db/2_b.sql", "db/1_a.sql"},
       "db",
       0,
       INT64_MAX,
       {},
       {{1, "db/1_a.sql", -1, 2, false}, {2, "db/2_b.sql", 1, -1, false}},
       ""},
      {"missing directory",
       {"db/1_a.sql"},
       "other",
       0,
       INT64_MAX,
       {},
       {},
       "other directory does not exist"},
      {"invalid path: leading ./",
       {"db/1_a.sql"},
       "./db",
       0,
       INT64_MAX,
       {},
       {},
       "./db directory does not exist"},
      {"invalid path: trailing /",
       {"db/1_a.sql"},
       "db/",
       0,
       INT64_MAX,
       {},
       {},
       "db/ directory does not exist"},
      {"invalid path: leading /",
       {"db/1_a.sql"},
       "/db",
       0,
       INT64_MAX,
       {},
       {},
       "/db directory does not exist"},
      {"invalid path: empty", {"1_a.sql"}, "", 0, INT64_MAX, {}, {}, " directory does not exist"},
      {"a file as directory",
       {"db/1_a.sql"},
       "db/1_a.sql",
       0,
       INT64_MAX,
       {},
       {},
       "no migration files found"},
      {"no sql files",
       {"db/readme.txt", "db/1_a.SQL"},
       "db",
       0,
       INT64_MAX,
       {},
       {},
       "no migration files found"},
      {"subdirectories: not descended, matched by name",
       {"db/sub/1_a.sql", "db/3_dir.sql/x"},
       "db",
       0,
       INT64_MAX,
       {},
       {{3, "db/3_dir.sql", -1, -1, false}},
       ""},
      {"no separator",
       {"abc.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"abc.sql\": no filename separator '_' found"},
      {"version zero",
       {"0_x.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"0_x.sql\": migration version must be greater than "
       "zero"},
      {"negative version",
       {"-5_x.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"-5_x.sql\": migration version must be greater than "
       "zero"},
      {"empty version",
       {"d/_x.sql"},
       "d",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"d/_x.sql\": failed to parse version from migration "
       "file: _x.sql: ParseInt: parsing \"\": invalid syntax"},
      {"letters in version",
       {"1x_a.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"1x_a.sql\": failed to parse version from migration "
       "file: 1x_a.sql: ParseInt: parsing \"1x\": invalid syntax"},
      {"version out of range",
       {maxPlusOne + "_a.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "could not parse SQL migration file \"" + maxPlusOne +
           "_a.sql\": failed to parse version from migration file: " + maxPlusOne +
           "_a.sql: ParseInt: parsing \"" + maxPlusOne + "\": value out of range"},
      {"largest version",
       {"9223372036854775807_a.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {{INT64_MAX, "9223372036854775807_a.sql", -1, -1, false}},
       ""},
      {"sign and leading zeros",
       {"+7_a.sql", "008_b.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {{7, "+7_a.sql", -1, 8, false}, {8, "008_b.sql", 7, -1, false}},
       ""},
      {"duplicate version",
       {"007_a.sql", "7_b.sql"},
       ".",
       0,
       INT64_MAX,
       {},
       {},
       "vorrel: duplicate version 7 detected:\n007_a.sql\n7_b.sql"},
      {"duplicates outside the range are no failure",
       {"07_a.sql", "7_b.sql", "1_x.sql"},
       ".",
       0,
       5,
       {},
       {{1, "1_x.sql", -1, -1, false}},
       ""},
      {"downward range (target, current]",
       {"1_a.sql", "2_b.sql", "3_c.sql"},
       ".",
       3,
       1,
       {},
       {{2, "2_b.sql", -1, 3, false}, {3, "3_c.sql", 2, -1, false}},
       ""},
      {"empty range", {"1_a.sql"}, ".", 4, 4, {}, {}, "no migration files found"},
      {"code sources: unregistered kept, tests and bad names skipped",
       {"m/1_a.sql", "m/2_code.cpp", "m/3_code_test.cpp", "m/helper.cpp", "m/4_x.CPP"},
       "m",
       0,
       INT64_MAX,
       {},
       {{1, "m/1_a.sql", -1, 2, false}, {2, "m/2_code.cpp", 1, -1, false}},
       ""},
      {"a matched code source takes the registry's record",
       {"m/2_code.cpp"},
       "m",
       0,
       INT64_MAX,
       {{2, registered("elsewhere/2_code.cpp", 2)}, {9, registered("9_other.cpp", 9)}},
       {{2, "elsewhere/2_code.cpp", -1, -1, true}},
       ""},
      {"no code source: every registry record in range",
       {"m/1_a.sql"},
       "m",
       0,
       5,
       {{2, registered("2_reg.cpp", 2)}, {9, registered("9_reg.cpp", 9)}},
       {{1, "m/1_a.sql", -1, 2, false}, {2, "2_reg.cpp", 1, -1, true}},
       ""},
      {"a registry record without a version in its source",
       {"1_a.sql"},
       ".",
       0,
       INT64_MAX,
       {{2, registered("reg.cpp", 2)}},
       {},
       "could not parse code migration file reg.cpp: no filename separator '_' found"},
  };
  for (const auto& c : cases) {
    // An ASSERT ends the whole test at the first bad row, so the trace is what tells which row it
    // was.
    SCOPED_TRACE(c.name);
    MemFS fsys(c.files);
    // The table is const, yet discovery can still write links into the registry's records, as they
    // are held through shared pointers.
    auto got = collectMigrationsFS(fsys, c.dir, c.current, c.target, &c.registry);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // Must be an ASSERT: the loop below indexes the result by the expected size.
    ASSERT_EQ(got.value().size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      const Migration& m = *got.value()[i];
      EXPECT_EQ(m.Version, c.want[i].version);
      EXPECT_EQ(m.Source, c.want[i].source);
      EXPECT_EQ(m.Previous, c.want[i].previous);
      EXPECT_EQ(m.Next, c.want[i].next);
      EXPECT_EQ(m.Registered, c.want[i].registered);
    }
  }
}

TEST(Discovery, SharedErrorsAndWrapping) {
  MemFS empty({"db/readme.txt"});
  // A null registry must be accepted and act as an empty one.
  auto none = collectMigrationsFS(empty, "db", 0, INT64_MAX, nullptr);
  ASSERT_FALSE(none.ok());
  // Compared with == and not platform::Is, so the shared error has to come back itself, without
  // added context.
  EXPECT_TRUE(none.error() == ErrNoMigrationFiles());

  MemFS bad({"1x_a.sql"});
  auto parse = collectMigrationsFS(bad, ".", 0, INT64_MAX, nullptr);
  ASSERT_FALSE(parse.ok());
  // The syntax error lies under three wraps, from parseInt64, NumericComponent and
  // collectMigrationsFS, and must still be found.
  EXPECT_TRUE(platform::Is(parse.error(), detail::errSyntax()));

  // A registry record is shared, not copied, and gets its links rewritten.
  MigrationRegistry registry{{2, registered("2_reg.cpp", 2)}};
  MemFS one({"1_a.sql"});
  // The tree has no code file, so version 2 comes from the registry and is appended after the SQL
  // file.
  auto got = collectMigrationsFS(one, ".", 0, INT64_MAX, &registry);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got.value().size(), 2u);
  // Comparing the shared pointers checks that both name the same object, not merely equal fields.
  EXPECT_EQ(got.value()[1], registry[2]);
  // The record started at -1; version 1 from "1_a.sql" is now its neighbour below.
  EXPECT_EQ(registry[2]->Previous, 1);
}

TEST(NumericComponent, Names) {
  // Rows worth knowing: a dot in a directory name does not count as the extension, a trailing
  // slash is ignored, and the space in "1 _a.sql" is not trimmed. The smallest 64-bit value parses
  // and is then refused as below 1, while the next lower number already fails in parsing.
  struct Case {
    std::string name;
    int64_t want;
    std::string wantErr;
  } cases[] = {
      {"20260419141635_create_users_table.sql", 20260419141635, ""},
      {"1_a_b.sql", 1, ""},
      {"dir.x/5_a.cpp", 5, ""},
      {"dir/5_a.sql/", 5, ""},
      {"5_a.txt", 0, "migration file does not have .sql or .cpp file extension"},
      {"5_a", 0, "migration file does not have .sql or .cpp file extension"},
      {"", 0, "migration file does not have .sql or .cpp file extension"},
      {"-9223372036854775808_a.sql", 0, "migration version must be greater than zero"},
      {"-9223372036854775809_a.sql", 0,
       "failed to parse version from migration file: -9223372036854775809_a.sql: ParseInt: "
       "parsing \"-9223372036854775809\": value out of range"},
      {"+_a.sql", 0,
       "failed to parse version from migration file: +_a.sql: ParseInt: parsing \"+\": invalid "
       "syntax"},
      {"1 _a.sql", 0,
       "failed to parse version from migration file: 1 _a.sql: ParseInt: parsing \"1 \": invalid "
       "syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NumericComponent(c.name);
    // `want` is 0 in the failing rows and is not compared there.
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.wantErr);
    }
  }
}

TEST(Migrations, StringAndVersionFilter) {
  Migrations none;
  // An empty list gives empty text; otherwise each source is followed by a newline, the last one
  // included.
  EXPECT_EQ(none.String(), "");
  Migrations two{registered("1_a.sql", 1), registered("2_b.sql", 2)};
  EXPECT_EQ(two.String(), "1_a.sql\n2_b.sql\n");
  // A single record formats as its source, without the newline.
  EXPECT_EQ(platform::Sprintf("%v", *two[0]), "1_a.sql");

  // The lower bound is excluded and the upper included in both directions: 0 to 5 takes 5 but not
  // 0, and 3 down to 1 takes 3 but not 1. Equal bounds take nothing.
  EXPECT_TRUE(detail::versionFilter(1, 0, INT64_MAX));
  EXPECT_TRUE(detail::versionFilter(5, 0, 5));
  EXPECT_FALSE(detail::versionFilter(0, 0, 5));
  EXPECT_FALSE(detail::versionFilter(6, 0, 5));
  EXPECT_TRUE(detail::versionFilter(3, 3, 1));
  EXPECT_FALSE(detail::versionFilter(1, 3, 1));
  EXPECT_FALSE(detail::versionFilter(3, 3, 3));
}

TEST(Discovery, OperatingSystemDirectory) {
  platform::testkit::TempDir dir;
  // Written in descending order, so that the expected ascending list does not simply follow
  // creation order.
  dir.Write("2_b.sql", "");
  dir.Write("1_a.sql", "");
  dir.Write("1_a.SQL", "");
  dir.Write("notes.txt", "");
  // The nested path makes "3_dir.sql" a directory, which is matched by name while its inner file
  // is not found.
  dir.Write("3_dir.sql/inner.sql", "");
  dir.Write("sub/4_d.sql", "");
  dir.Write("5_code.cpp", "");
  dir.Write("6_code_test.cpp", "");
  osFS fsys;
  const std::string d = dir.path();

  // Three spellings of the same directory. The sources must come out with the same clean prefix,
  // so the extra slashes, "." and ".." may not leak into them.
  struct Case {
    std::string dirpath;
    std::string prefix;  // of every Source
  } cases[] = {
      {d, d + "/"},
      {d + "/", d + "/"},
      {d + "/./sub/..//", d + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirpath);
    auto got = collectMigrationsFS(fsys, c.dirpath, 0, INT64_MAX, nullptr);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<std::string> sources;
    for (const auto& m : got.value()) sources.push_back(m->Source);
    // Absent on purpose are the test source "6_code_test.cpp", the file under "sub", the text file
    // and the upper-case extension.
    EXPECT_EQ(sources, (std::vector<std::string>{c.prefix + "1_a.sql", c.prefix + "2_b.sql",
                                                 c.prefix + "3_dir.sql", c.prefix + "5_code.cpp"}));
    // Index 3 is "5_code.cpp"; without a registry it gets a fresh record.
    EXPECT_FALSE(got.value()[3]->Registered);
  }

  // Relative to the working directory: "." and "./" give bare names; the
  // operating system knows no empty path.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d);
  auto dot = collectMigrationsFS(fsys, ".", 0, INT64_MAX, nullptr);
  auto dotSlash = collectMigrationsFS(fsys, "./", 0, INT64_MAX, nullptr);
  auto empty = collectMigrationsFS(fsys, "", 0, INT64_MAX, nullptr);
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could otherwise leave the test early with it still changed.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(dot.ok() && dotSlash.ok());
  EXPECT_EQ(dot.value()[0]->Source, "1_a.sql");
  EXPECT_EQ(dotSlash.value()[0]->Source, "1_a.sql");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), " directory does not exist");

  auto missing = collectMigrationsFS(fsys, d + "/nope", 0, INT64_MAX, nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), d + "/nope directory does not exist");

  // A plain file passes the existence check, and then nothing matches beneath it, so the result is
  // the shared no-files error and not a missing directory.
  auto file = collectMigrationsFS(fsys, d + "/1_a.sql", 0, INT64_MAX, nullptr);
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(file.error() == ErrNoMigrationFiles());

  // A pattern character in the directory name acts as one.
  platform::testkit::TempDir other;
  other.Write("a[b/1_x.sql", "");
  // The directory exists, so the stat succeeds; the failure comes from the glob, where the joined
  // path holds a "[" that is never closed.
  auto bad = collectMigrationsFS(fsys, other / "a[b", 0, INT64_MAX, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(platform::Is(bad.error(), platform::fs::ErrBadPattern())) << bad.error().Message();
}

}  // namespace
}  // namespace vorrel
