// The environment file: a text of "NAME=value" statements that seeds the
// process environment before the program's own code runs.
//
//   # a comment
//   export DB_HOST=127.0.0.1      # "export " is dropped; an inline comment
//   DB_NAME: ambrel               # ":" separates like "="
//   DB_PASSWORD="s3cr\"t\n"       # escapes in double quotes
//   RAW='${DB_NAME} stays'        # single quotes: literal
//   DB_URL_PART=${DB_HOST}:5432   # expansion from earlier lines only
//
// ParseEnvFile is pure (text in, table out); ApplyEnv adds the table to the
// process environment without replacing a variable that is present, even
// with an empty value; LoadEnvFile does both for a file and is silent on
// every failure.
//
// Thread-safety: ParseEnvFile is safe anywhere; ApplyEnv and LoadEnvFile
// change the process environment and belong to process start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::config {

struct EnvEntry {
  std::string name;
  std::string value;
  bool operator==(const EnvEntry&) const = default;
};

// The names in the order of their first statement, each with its last value.
// A statement that reaches the end of the text without a separator gives an
// entry with an empty name (never set). nullopt: the text is malformed, and
// nothing of it applies.
std::optional<std::vector<EnvEntry>> ParseEnvFile(std::string_view text);

// Sets each entry whose name the environment does not hold; names that the
// environment refuses (empty, or a value with a NUL byte) are passed over.
void ApplyEnv(const std::vector<EnvEntry>& entries);

// The largest file that LoadEnvFile reads.
inline constexpr size_t kMaxEnvFileBytes = size_t{64} << 20;

// Reads, parses and applies the file at `path`; a file that cannot be read, is
// longer than kMaxEnvFileBytes (or never ends, like a device or a pipe that
// is fed forever) or is malformed changes nothing. Nothing is thrown: running
// out of memory on the way is passed over the same way.
void LoadEnvFile(const char* path) noexcept;

}  // namespace ambrel::config
