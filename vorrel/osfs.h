// The operating system's file system as a read-only file tree. Paths are used
// as given: a relative path is taken from the working directory, an absolute
// one is allowed. Failures are the system's, as path errors ("open x: No such
// file or directory"); a missing path wraps platform::fs::ErrNotExist().
//
// Thread-safety: stateless; any thread may call it. A File it opens is used by
// one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"

namespace vorrel {

class osFS final : public platform::fs::StatFS,
                   public platform::fs::ReadDirFS,
                   public platform::fs::GlobFS {
 public:
  // Opens `name` for reading only.
  platform::Result<std::unique_ptr<platform::fs::File>> Open(std::string_view name) override;
  // The entries of directory `name`, sorted by name; "." and ".." left out.
  // An entry's is_dir tells its own type: a link to a directory is no directory.
  platform::Result<std::vector<platform::fs::DirEntry>> ReadDir(std::string_view name) override;
  // Information on `name`, following symbolic links.
  platform::Result<platform::fs::FileInfo> Stat(std::string_view name) override;
  // The paths matching `pattern`, sorted; files and directories alike, whole
  // names within one directory. A malformed pattern is the only failure; a
  // directory that cannot be read gives no matches.
  platform::Result<std::vector<std::string>> Glob(std::string_view pattern) override;
};

}  // namespace vorrel
