// Feeds arbitrary text to the environment file's parser and checks what every
// result must hold.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/config/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each reference can repeat a value that grew through earlier references
  // ("A=${A}${A}" line after line doubles it): a few kilobytes can ask for
  // gigabytes. Keep the references few enough that the growth stays small.
  if (std::count(text.begin(), text.end(), '$') > 16) return 0;
  const auto got = ambrel::config::ParseEnvFile(text);
  // The parser holds no state between calls.
  if (ambrel::config::ParseEnvFile(text) != got) abort();
  if (!got) return 0;
  // One entry per name: a later statement replaces the value in place.
  std::unordered_set<std::string_view> names;
  for (const auto& e : *got) {
    if (!names.insert(e.name).second) abort();
  }
  return 0;
}
