/*
 * Checks the built-in migration set against the source tree through the shared FS object. One test
 * compares the listing, content and metadata with the source file, one feeds in names that must
 * not resolve, and one runs a glob over the listing. The tests expect exactly one migration, so
 * adding another means changing the size checks too.
 */
#include "migrations/migrations.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/testing/source.h"

namespace {

using ambrel::migrations::FS;

constexpr std::string_view kName = "20260419141635_create_users_table.sql";

// Reads until a zero count or an error; a failed read is recorded and ends the loop. `chunk` must
// be above zero, since an empty buffer makes the first read return 0.
std::string ReadAll(platform::fs::File& f, size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = f.Read(buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().Message();
    if (!n.ok() || n.value() == 0) break;
    out.append(buf.data(), n.value());
  }
  return out;
}

TEST(MigrationSet, HoldsTheUsersMigrationByteForByte) {
  // The file as it stands in the source tree.
  const std::string users = platform::testkit::ReadSourceFile("migrations/" + std::string(kName));
  // Without this, a wrong source file could still be compared and give a misleading result.
  ASSERT_NE(users.find("create table users"), std::string::npos) << users;
  auto root = FS.ReadDir(".");
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root.value().size(), 1u);
  EXPECT_EQ(root.value()[0].name, kName);
  EXPECT_FALSE(root.value()[0].is_dir);

  // Small chunks force many reads and so test the saved position. Each pass opens a new file,
  // which starts at position 0.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    auto f = FS.Open(kName);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(ReadAll(*f.value(), chunk), users);
    EXPECT_FALSE(f.value()->Close());
    EXPECT_TRUE(f.value()->Close());  // a second close fails
  }

  auto info = FS.Stat(kName);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().size, static_cast<int64_t>(users.size()));
  EXPECT_FALSE(info.value().is_dir);
  auto dir = FS.Stat(".");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir.value().is_dir);
}

TEST(MigrationSet, InvalidOrUnknownPathsDoNotExist) {
  const std::string bad[] = {"",
                             "./" + std::string(kName),
                             "/" + std::string(kName),
                             std::string(kName) + "/",
                             "..",
                             "x/" + std::string(kName),
                             "missing.sql",
                             "20260419141635_CREATE_USERS_TABLE.sql"};
  // The last entry differs from the real name only in case, so it shows that lookup is
  // case-sensitive.
  for (const std::string& path : bad) {
    auto st = FS.Stat(path);
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_TRUE(platform::Is(st.error(), platform::fs::ErrNotExist())) << path;
    auto f = FS.Open(path);
    ASSERT_FALSE(f.ok()) << path;
    EXPECT_TRUE(platform::Is(f.error(), platform::fs::ErrNotExist())) << path;
  }
  EXPECT_FALSE(FS.ReadDir(std::string(kName)).ok());
}

TEST(MigrationSet, ListingMatchesThePattern) {
  auto matches = platform::fs::GlobByListing(FS, "*.sql");
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches.value().size(), 1u);
  EXPECT_EQ(matches.value()[0], kName);
  auto none = platform::fs::GlobByListing(FS, "*.SQL");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

}  // namespace
