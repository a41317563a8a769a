/*
 * Parses a signed decimal integer by taking off one sign, reading the digits as an unsigned
 * magnitude and applying the sign last, so that INT64_MIN needs no special case.
 */
#include "platform/text/integer.h"

#include <charconv>
#include <system_error>

namespace platform::text {

std::optional<int64_t> ParseInt64(std::string_view s, IntError* why) {
  auto fail = [why](IntError e) -> std::optional<int64_t> {
    if (why != nullptr) *why = e;
    return std::nullopt;
  };
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Read as unsigned, which takes no sign of its own: "+-1" is no number.
  uint64_t n = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, n);
  if (ec == std::errc::result_out_of_range) return fail(IntError::kRange);
  if (ec != std::errc() || ptr != end) return fail(IntError::kSyntax);
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // of INT64_MIN
  if (n > (negative ? kMinMagnitude : kMinMagnitude - 1)) return fail(IntError::kRange);
  // The subtraction is unsigned and wraps: for n = 2^63 it gives 2^63 again, which converts to
  // INT64_MIN, while negating a signed value would overflow.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace platform::text
