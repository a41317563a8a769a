#include "migrations/migrations.h"

namespace ambrel::migrations {

// Constant-initialised: usable from any static initialiser.
constinit EmbeddedFS FS(&kEmbeddedFiles);

}  // namespace ambrel::migrations
