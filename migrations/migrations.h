// The migration set built into the program: the files of this directory that
// end in ".sql", in a read-only tree whose root is ".".
#pragma once

#include "migrations/embedfs.h"

namespace ambrel::migrations {

extern EmbeddedFS FS;

}  // namespace ambrel::migrations
