// The start-up's migration step: brings the database schema up to date with
// the migration set built into the program.
#pragma once

#include <string>

#include "internal/logger/logger.h"

namespace ambrel::db {

// Opens a handle on `dbURL`, makes the engine report through `zLog` and read
// the built-in migration set, selects the PostgreSQL dialect and runs the up
// operation on ".". Returns only when the schema is up to date; every failure
// ends the process through the plain logger with status 1.
void RunMigrations(const std::string& dbURL, const logger::ServiceLogger& zLog);

}  // namespace ambrel::db
