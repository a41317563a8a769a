/*
 * Serves files and directories through POSIX calls. Open hands its descriptor to an OsFile, which
 * owns it from then on: Read and Stat work on the descriptor, and Close or the destructor releases
 * it. A failed call has its errno turned into a path error at once, before another call can
 * overwrite it.
 */
#include "vorrel/osfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/cleanup/cleanup.h"
#include "platform/fs/path.h"

namespace vorrel {

using platform::Error;
using platform::Result;
using platform::fs::DirEntry;
using platform::fs::FileInfo;
using platform::fs::PathError;

namespace {

FileInfo InfoOf(std::string name, const struct stat& st) {
  return FileInfo{std::move(name), static_cast<int64_t>(st.st_size), S_ISDIR(st.st_mode),
                  static_cast<uint32_t>(st.st_mode)};
}

// Owns one descriptor; fd_ is -1 once closed, and Read, Stat and Close then fail with EBADF.
class OsFile final : public platform::fs::File {
 public:
  OsFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // May return fewer bytes than asked for; 0 for a non-zero n means end of file. A read
  // interrupted by a signal is started again.
  Result<size_t> Read(char* buf, size_t n) override {
    if (fd_ < 0) return PathError("read", path_, EBADF);
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return PathError("read", path_, errno);
    }
  }

  Result<FileInfo> Stat() override {
    if (fd_ < 0) return PathError("stat", path_, EBADF);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PathError("stat", path_, errno);
    return InfoOf(std::string(platform::fs::Base(path_)), st);
  }

  Error Close() override {
    if (fd_ < 0) return PathError("close", path_, EBADF);
    const int fd = fd_;
    // Cleared before the call so that the destructor cannot close the number again, when it may
    // already belong to another open file.
    fd_ = -1;
    // The descriptor is gone whatever close says, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
    return Error();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<platform::fs::File>> osFS::Open(std::string_view name) {
  std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", name, errno);
  return std::unique_ptr<platform::fs::File>(new OsFile(fd, std::move(path)));
}

Result<FileInfo> osFS::Stat(std::string_view name) {
  const std::string path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", name, errno);
  return InfoOf(std::string(platform::fs::Base(name)), st);
}

Result<std::vector<DirEntry>> osFS::ReadDir(std::string_view name) {
  const std::string path(name);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", name, errno);
  platform::Cleanup closer([dir] { ::closedir(dir); });
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // reset on each round because fstatat below may have set it.
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return PathError("readdirent", name, errno);
      break;
    }
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up without following links. If the
    // lookup fails, the entry counts as no directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir =
          ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::string(entry), is_dir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::vector<std::string>> osFS::Glob(std::string_view pattern) {
  return platform::fs::GlobByListing(*this, pattern);
}

}  // namespace vorrel
