// Internal: ties the built-in drivers to the registry.
#pragma once

namespace platform::sql::detail {
// Registers the libpq driver on the first call (libpq_driver.cpp, which also
// calls it before main). The handle calls it too, so that a static link
// always keeps that file and an Open from another static initialiser finds
// the driver.
bool LibpqDriverRegistered();
}  // namespace platform::sql::detail
