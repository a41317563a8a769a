// Loads .env from the working directory into the process environment before
// main and before the program's other static initialisers, so that Load and
// libpq both see its variables. Linked into the api binary alone. Nothing
// leaves it: LoadEnvFile throws nothing and passes over every failure.

#include "internal/config/dotenv.h"

namespace {

__attribute__((constructor(101))) void LoadDotenvBeforeMain() noexcept {
  ambrel::config::LoadEnvFile(".env");
}

}  // namespace
