/*
 * Serves lookups, listings and reads from a sorted table of names and bytes held in memory. Open
 * and Stat answer "." themselves and pass other names to Find, whose null result becomes ENOENT.
 * An opened file keeps a view into the table, not a copy, and its own read position, so separate
 * opens do not disturb each other.
 */
#include "migrations/embedfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/errors/errors.h"

namespace ambrel::migrations {
namespace {

using platform::Error;
using platform::Result;
using platform::fs::FileInfo;

constexpr uint32_t kFileMode = S_IFREG | 0444;
constexpr uint32_t kDirMode = S_IFDIR | 0555;

FileInfo RootInfo() { return FileInfo{".", 0, true, kDirMode}; }

class MemoryFile final : public platform::fs::File {
 public:
  MemoryFile(FileInfo info, std::string_view bytes) : info_(std::move(info)), bytes_(bytes) {}

  // Copies at most `n` bytes from pos_ onward and returns the count, which is 0 at the end. With
  // 10 bytes and n = 4, successive calls return 4, 4, 2 and 0. pos_ never passes bytes_.size(), so
  // the subtraction cannot wrap.
  Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return platform::fs::PathError("read", info_.name, EBADF);
    size_t k = std::min(n, bytes_.size() - pos_);
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (k > 0) std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<FileInfo> Stat() override { return info_; }
  Error Close() override {
    if (closed_) return platform::fs::PathError("close", info_.name, EBADF);
    closed_ = true;
    return Error();
  }

 private:
  FileInfo info_;
  std::string_view bytes_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

const EmbeddedFile* EmbeddedFS::Find(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return nullptr;
  }
  // A binary search, so an unsorted table would make present names look missing. It yields the
  // first name not less than the request, hence the equality check below.
  auto it = std::lower_bound(files_->begin(), files_->end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files_->end() || it->name != name) return nullptr;
  return &*it;
}

Result<std::unique_ptr<platform::fs::File>> EmbeddedFS::Open(std::string_view name) {
  if (name == ".") {
    return std::unique_ptr<platform::fs::File>(new MemoryFile(RootInfo(), {}));
  }
  const EmbeddedFile* f = Find(name);
  if (!f) return platform::fs::PathError("open", name, ENOENT);
  FileInfo info{std::string(f->name), static_cast<int64_t>(f->bytes.size()), false, kFileMode};
  return std::unique_ptr<platform::fs::File>(new MemoryFile(std::move(info), f->bytes));
}

Result<FileInfo> EmbeddedFS::Stat(std::string_view name) {
  if (name == ".") return RootInfo();
  const EmbeddedFile* f = Find(name);
  if (!f) return platform::fs::PathError("stat", name, ENOENT);
  return FileInfo{std::string(f->name), static_cast<int64_t>(f->bytes.size()), false, kFileMode};
}

Result<std::vector<platform::fs::DirEntry>> EmbeddedFS::ReadDir(std::string_view name) {
  if (name != ".") {
    return platform::fs::PathError("open", name, Find(name) ? ENOTDIR : ENOENT);
  }
  std::vector<platform::fs::DirEntry> out;
  out.reserve(files_->size());
  for (const EmbeddedFile& f : *files_) out.push_back({std::string(f.name), false});
  return out;
}

}  // namespace ambrel::migrations
