/*
 * Defines the FS object over the generated table, passed by address.
 */
#include "migrations/migrations.h"

namespace ambrel::migrations {

EmbeddedFS FS(&kEmbeddedFiles);

}  // namespace ambrel::migrations
