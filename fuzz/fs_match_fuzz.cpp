// Feeds arbitrary patterns and names to the pattern matching, and arbitrary
// patterns to the matching through a directory listing of a small in-memory
// tree, and checks the two agree.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"

namespace {

namespace fs = platform::fs;

// A fixed tree: directories map to their sorted entries.
class MemTree : public fs::ReadDirFS {
 public:
  MemTree() {
    dirs_["."] = {{"a", true}, {"b.sql", false}, {"c", false}, {"\xC3\xA9", false}};
    dirs_["a"] = {{"01.sql", false}, {"02.txt", false}, {"[x]", false}, {"sub", true}};
    dirs_["a/sub"] = {{"01.sql", false}, {"*", false}};
  }

  platform::Result<std::unique_ptr<fs::File>> Open(std::string_view) override {
    return fs::ErrNotExist();
  }

  platform::Result<std::vector<fs::DirEntry>> ReadDir(std::string_view name) override {
    auto it = dirs_.find(std::string(name));
    if (it == dirs_.end()) return fs::ErrNotExist();
    return it->second;
  }

  // Every path of the tree whose elements match the pattern's elements one by
  // one, sorted.
  std::vector<std::string> Expect(const std::vector<std::string_view>& elems) const {
    std::vector<std::string> level = {"."};
    for (std::string_view elem : elems) {
      std::vector<std::string> next;
      for (const std::string& dir : level) {
        auto it = dirs_.find(dir);
        if (it == dirs_.end()) continue;
        for (const fs::DirEntry& e : it->second) {
          auto m = fs::Match(elem, e.name);
          if (m.ok() && m.value()) next.push_back(dir == "." ? e.name : dir + "/" + e.name);
        }
      }
      level = std::move(next);
    }
    std::sort(level.begin(), level.end());
    return level;
  }

 private:
  std::map<std::string, std::vector<fs::DirEntry>> dirs_;
};

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Patterns the element-wise reading above covers: each element well formed on
// its own and naming an entry (not empty, ".", ".."), no escaped "/".
bool Plain(std::string_view pattern, const std::vector<std::string_view>& elems) {
  if (pattern.find("\\/") != std::string_view::npos) return false;
  for (std::string_view e : elems) {
    if (e.empty() || e == "." || e == "..") return false;
    if (!fs::Match(e, "").ok()) return false;
  }
  return true;
}

}  // namespace

// Input: the pattern, a NUL byte, the name (no NUL: the name is empty).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const std::string_view pattern = in.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? "" : in.substr(nul + 1);

  const auto m = fs::Match(pattern, name);
  const auto well_formed = fs::Match(pattern, "");
  if (!m.ok() && m.error() != fs::ErrBadPattern()) abort();
  // A malformed pattern is reported whatever the name, once the name gets as
  // far as the bad part; a well-formed one never is.
  if (well_formed.ok() && !m.ok()) abort();
  // A pattern without special characters matches exactly itself.
  if (pattern.find_first_of("*?[\\") == std::string_view::npos) {
    if (!m.ok() || m.value() != (pattern == name)) abort();
  }
  // Every character escaped matches the name itself.
  std::string escaped;
  for (char c : name) {
    if (c == '\0') break;
    escaped += '\\';
    escaped += c;
  }
  if (name.find('\0') == std::string_view::npos) {
    auto self = fs::Match(escaped, name);
    if (!self.ok() || !self.value()) abort();
  }

  static MemTree tree;
  const auto got = fs::GlobByListing(tree, pattern);
  if (got.ok() != well_formed.ok()) abort();
  if (!got.ok()) {
    if (got.error() != fs::ErrBadPattern()) abort();
    return 0;
  }
  const auto& paths = got.value();
  if (!std::is_sorted(paths.begin(), paths.end())) abort();
  if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) abort();
  const auto elems = Split(pattern);
  if (Plain(pattern, elems) && paths != tree.Expect(elems)) abort();
  return 0;
}
