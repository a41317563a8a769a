// Reading decimal integers.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::text {

// Why a text is not an integer.
enum class IntError {
  kSyntax,  // not an optional "+" or "-" followed by one or more digits 0-9
  kRange,   // the digits give a value outside the type's range
};

// Reads a signed 64-bit decimal integer: an optional "+" or "-", then one or
// more digits "0" to "9" (leading zeros allowed) and nothing else; no white
// space. On failure nullopt, with the reason in *why when given. The form is
// checked before the range, except that a run of digits past 2^64 - 1 is
// kRange whatever follows it: "99999999999999999999x" is out of range,
// "9223372036854775808x" is a syntax error.
std::optional<int64_t> ParseInt64(std::string_view s, IntError* why = nullptr);

}  // namespace platform::text
