// Feeds arbitrary lines to the substitution of environment variables and
// checks its invariants.
#include <stdlib.h>

#include <cstdint>
#include <string_view>

#include "vorrel/internal/sqlparser/internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HOST", "db", 1);
  setenv("EMPTY", "", 1);
  setenv("LONG", "a somewhat longer value with \xC3\xA9 in it", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto got = vorrel::sqlparser::envsubst(line);
  if (!got.ok()) {
    if (got.error().Message().empty()) abort();
    return 0;
  }
  // A line without "$" comes out as it went in, but for invalid bytes.
  if (line.find('$') == std::string_view::npos) {
    std::string again;
    vorrel::sqlparser::envSubstituter s;
    if (s.Append(got.value(), again) || again != got.value()) abort();
  }
  // Appending keeps what the output held.
  std::string out = "prefix";
  vorrel::sqlparser::envSubstituter s;
  if (s.Append(line, out) || out != "prefix" + got.value()) abort();
  return 0;
}
