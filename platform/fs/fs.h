// Read-only file trees.
//
// A tree names its files by slash-separated paths. Every tree can open a
// file; some can also give information on a path (StatFS), list a directory
// (ReadDirFS) or match names against a pattern themselves (GlobFS).
//
// Patterns: "*" matches any run of characters other than "/", "?" one such
// character, "[...]" a class ("[^...]" or "[!...]" negated, ranges "a-z"),
// "\" escapes the next character; everything else matches itself, byte for
// byte. A pattern's last element is matched against the whole names of the
// entries directly inside the directory that the rest names.
//
// Thread-safety: the trees in this project are immutable; their operations may
// be called from any thread. A File is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace platform::fs {

// The shared "file does not exist" error; a failure on a missing path wraps it.
const Error& ErrNotExist();
// The shared "syntax error in pattern" error of malformed patterns.
const Error& ErrBadPattern();

// An error "<op> <path>: <text of errno>", wrapping ErrNotExist() for ENOENT
// and ENOTDIR.
Error PathError(std::string_view op, std::string_view path, int errno_value);

struct FileInfo {
  std::string name;  // base name
  int64_t size = 0;
  bool is_dir = false;
  uint32_t mode = 0;  // permission and type bits as st_mode gives them
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// A source of bytes read from start to end.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`. Returns the count; 0 means the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class File : public Reader {
 public:
  virtual Result<FileInfo> Stat() = 0;
  virtual Error Close() = 0;
};

class FS {
 public:
  virtual ~FS() = default;
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) = 0;
};

class StatFS : public virtual FS {
 public:
  virtual Result<FileInfo> Stat(std::string_view name) = 0;
};

class ReadDirFS : public virtual FS {
 public:
  // The entries sorted by name.
  virtual Result<std::vector<DirEntry>> ReadDir(std::string_view name) = 0;
};

class GlobFS : public virtual FS {
 public:
  // The matching paths in ascending order; a malformed pattern is the only
  // failure.
  virtual Result<std::vector<std::string>> Glob(std::string_view pattern) = 0;
};

// Whether `name` matches `pattern` whole; ErrBadPattern() for a malformed one.
Result<bool> Match(std::string_view pattern, std::string_view name);

// Glob over a tree's directory listing, for trees without their own matching.
// A directory that cannot be listed gives no matches and no error.
Result<std::vector<std::string>> GlobByListing(ReadDirFS& fsys, std::string_view pattern);

}  // namespace platform::fs
