// A read-only file tree over files built into the program: one flat root
// directory "." holding the files of a generated table.
//
// Paths follow the tree rules: "." is the root and a file is named by its bare
// name; anything else ("./x", "/x", "x/", "", "a/b") does not exist.
//
// Thread-safety: immutable; every operation may be called from any thread.
#pragma once

#include <span>
#include <string_view>

#include "platform/fs/fs.h"

namespace ambrel::migrations {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

class EmbeddedFS final : public platform::fs::StatFS, public platform::fs::ReadDirFS {
 public:
  // `files` sorted by name, as the generator writes them.
  explicit EmbeddedFS(const std::span<const EmbeddedFile>* files) : files_(files) {}

  platform::Result<std::unique_ptr<platform::fs::File>> Open(std::string_view name) override;
  platform::Result<platform::fs::FileInfo> Stat(std::string_view name) override;
  platform::Result<std::vector<platform::fs::DirEntry>> ReadDir(std::string_view name) override;

 private:
  const EmbeddedFile* Find(std::string_view name) const;
  const std::span<const EmbeddedFile>* files_;
};

// The files of migrations/*.sql, generated at build time.
extern const std::span<const EmbeddedFile> kEmbeddedFiles;

}  // namespace ambrel::migrations
