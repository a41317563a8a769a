/*
 * Checks the file system class against a real scratch directory that is built anew for each test.
 * The tree mixes plain files, directories, links to a file, to a directory and to nothing, and a
 * directory whose name looks like a pattern. Expected paths are built from the scratch root,
 * except in the test that changes the working directory.
 */
#include "vorrel/osfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/testing/process.h"

namespace vorrel {
namespace {

using platform::fs::ErrBadPattern;
using platform::fs::ErrNotExist;

// A scratch directory:
//   1_a.sql  2_b.SQL  10_c.sql  x.txt  d.sql/  sub/3_d.sql  link.sql -> 1_a.sql
//   dirlink -> sub  gone.sql -> missing  [x]/4_e.sql
class OsFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("1_a.sql", "select 1;\n");
    Write("2_b.SQL", "");
    Write("10_c.sql", "");
    Write("x.txt", "");
    Mkdir("d.sql");
    Mkdir("sub");
    Write("sub/3_d.sql", "");
    Mkdir("[x]");
    Write("[x]/4_e.sql", "");
    // A relative link target is resolved from the link's own directory, so these links work
    // wherever the test is run from.
    ASSERT_EQ(symlink("1_a.sql", Path("link.sql").c_str()), 0);
    ASSERT_EQ(symlink("sub", Path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("missing", Path("gone.sql").c_str()), 0);
  }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  // Returns nothing because the ASSERT macros compile only in functions returning void; Mkdir does
  // the same.
  void Write(const std::string& rel, const std::string& bytes) {
    int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0); }

  platform::testkit::TempDir dir_;
  // Must stay below dir_: members are initialised in the order of declaration, and this one reads
  // the path from dir_.
  const std::string root_ = dir_.path();
  osFS fs_;
};

TEST_F(OsFSTest, Glob) {
  const struct {
    const char* pattern;  // under the scratch directory
    std::vector<std::string> want;
  } cases[] = {
      // Case-sensitive; a directory and links named like files match too;
      // sub/ is not descended.
      {"*.sql", {"10_c.sql", "1_a.sql", "d.sql", "gone.sql", "link.sql"}},
      {"*.SQL", {"2_b.SQL"}},
      {"?_*.sql", {"1_a.sql"}},
      {"[12]_*", {"1_a.sql", "2_b.SQL"}},
      {"[^1]*.sql", {"d.sql", "gone.sql", "link.sql"}},
      {"[!1]*.sql", {"d.sql", "gone.sql", "link.sql"}},
      {"sub/*.sql", {"sub/3_d.sql"}},
      {"dirlink/*.sql", {"dirlink/3_d.sql"}},
      {"*/*.sql", {"[x]/4_e.sql", "dirlink/3_d.sql", "sub/3_d.sql"}},
      {"\\[x]/*.sql", {"[x]/4_e.sql"}},
      {"[x]/*.sql", {}},  // a class: the directory "x" does not exist
      {"missing/*.sql", {}},
      {"x.txt/*", {}},  // cannot be listed
      {"1_a.sql", {"1_a.sql"}},
      {"./sub//*.sql", {"sub/3_d.sql"}},
  };
  for (const auto& c : cases) {
    // The scratch root becomes part of the pattern, so its path must hold no pattern characters.
    // The results carry the same root, which is why the wanted names get it as well.
    auto got = fs_.Glob(Path(c.pattern));
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.error().Message();
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(Path(w));
    EXPECT_EQ(got.value(), want) << c.pattern;
  }
  // An unclosed class or a trailing backslash must be reported even when no name could ever be
  // compared with it, as in missing/[a-, whose directory does not exist.
  for (const char* bad : {"[", "*.sq[", "missing/[a-", "x\\"}) {
    auto got = fs_.Glob(Path(bad));
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error(), ErrBadPattern()) << bad;
  }
}

TEST_F(OsFSTest, GlobRelativeToWorkingDirectory) {
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  auto sql = fs_.Glob("*.sql");
  auto sub = fs_.Glob("sub/*.sql");
  // The working directory belongs to the whole process. It is put back before the results are
  // checked, since a failing ASSERT leaves the test at once and later tests would run in the
  // scratch directory.
  ASSERT_EQ(chdir(old), 0);
  free(old);
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(sql.value(),
            (std::vector<std::string>{"10_c.sql", "1_a.sql", "d.sql", "gone.sql", "link.sql"}));
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub.value(), std::vector<std::string>{"sub/3_d.sql"});
}

TEST_F(OsFSTest, Stat) {
  auto file = fs_.Stat(Path("1_a.sql"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value().name, "1_a.sql");
  // The nine characters of the statement and its line feed.
  EXPECT_EQ(file.value().size, 10);
  EXPECT_FALSE(file.value().is_dir);

  auto linked = fs_.Stat(Path("dirlink"));  // followed
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked.value().is_dir);
  EXPECT_EQ(linked.value().name, "dirlink");

  auto dir = fs_.Stat(Path("sub/"));
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir.value().is_dir);
  EXPECT_EQ(dir.value().name, "sub");

  // Three ways to be missing: no such name, a link whose target does not exist, and a path that
  // runs through a regular file. The system reports the last one as ENOTDIR, not ENOENT, yet it
  // has to match ErrNotExist too.
  for (const char* missing : {"nothing", "gone.sql", "x.txt/y"}) {
    auto got = fs_.Stat(Path(missing));
    ASSERT_FALSE(got.ok()) << missing;
    EXPECT_TRUE(platform::Is(got.error(), ErrNotExist())) << missing;
  }
  EXPECT_EQ(fs_.Stat(Path("nothing")).error().Message(),
            "stat " + Path("nothing") + ": No such file or directory");
}

TEST_F(OsFSTest, OpenReadsAndCloses) {
  auto opened = fs_.Open(Path("link.sql"));
  ASSERT_TRUE(opened.ok());
  auto& f = *opened.value();
  std::string got;
  // Smaller than the file, so that the loop has to put the ten bytes together from several reads.
  char buf[4];
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    got.append(buf, n.value());
  }
  EXPECT_EQ(got, "select 1;\n");
  auto info = f.Stat();
  ASSERT_TRUE(info.ok());
  // The name is the one the file was opened by, while the size is that of the link's target.
  EXPECT_EQ(info.value().name, "link.sql");
  EXPECT_EQ(info.value().size, 10);
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(f.Close());  // a second close fails
  EXPECT_FALSE(f.Read(buf, 1).ok());

  auto missing = fs_.Open(Path("nothing.sql"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(platform::Is(missing.error(), ErrNotExist()));
  EXPECT_EQ(missing.error().Message(),
            "open " + Path("nothing.sql") + ": No such file or directory");
}

// The order is by bytes, not by number: 10_c.sql comes before 1_a.sql because '0' is less than
// '_', and [x] falls between the digits and the small letters. The dirlink entry is false here
// although Stat calls it a directory.
TEST_F(OsFSTest, ReadDirSortedWithOwnTypes) {
  auto got = fs_.ReadDir(root_);
  ASSERT_TRUE(got.ok());
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& e : got.value()) entries.emplace_back(e.name, e.is_dir);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                         {"10_c.sql", false},
                         {"1_a.sql", false},
                         {"2_b.SQL", false},
                         {"[x]", true},
                         {"d.sql", true},
                         {"dirlink", false},
                         {"gone.sql", false},
                         {"link.sql", false},
                         {"sub", true},
                         {"x.txt", false},
                     }));
  auto missing = fs_.ReadDir(Path("nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(platform::Is(missing.error(), ErrNotExist()));
  // A regular file exists but cannot be listed, which is an error and not an empty result.
  EXPECT_FALSE(fs_.ReadDir(Path("x.txt")).ok());
}

}  // namespace
}  // namespace vorrel
