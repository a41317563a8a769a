/*
 * Rounds and prints nanosecond counts. truncateDuration picks a step by size and calls Round,
 * which saturates at the range's ends; String then fills a buffer from its end towards its start,
 * so the digits come out without reversing.
 */
#include "vorrel/duration.h"

#include <limits>

namespace vorrel {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Doubling is done unsigned, since a remainder near 2^63 would overflow a signed sum.
bool lessThanHalf(int64_t x, int64_t y) {
  return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
}

// Writes the decimal fraction of `v` with `prec` digits right-aligned in
// buf[..w), dropping trailing zeros (and the point when none remain). Returns
// the new start and leaves v / 10^prec in `v`.
size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    const int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t fmtInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Duration Duration::Round(int64_t m) const {
  if (m <= 0) return *this;
  // With ns = 12345678 and m = 10000, r is 5678, at least half, so the result is 12350000.
  int64_t r = ns % m;
  if (ns < 0) {
    r = -r;
    if (lessThanHalf(r, m)) return Duration{ns + r};
    // Compares the room left with the step, because subtracting first could overflow.
    if (ns - kMin >= m - r) return Duration{ns - m + r};
    return Duration{kMin};
  }
  if (lessThanHalf(r, m)) return Duration{ns - r};
  if (kMax - ns >= m - r) return Duration{ns + m - r};
  return Duration{kMax};
}

std::string String(Duration d) {
  // Longest text: "-2562047h47m16.854775808s".
  char buf[32];
  size_t w = sizeof buf;
  const bool neg = d.ns < 0;
  // Negating as unsigned also gives the right magnitude for the smallest value, which has no
  // positive counterpart.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d.ns) : static_cast<uint64_t>(d.ns);

  if (u < static_cast<uint64_t>(Duration::kSecond)) {
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    if (u < static_cast<uint64_t>(Duration::kMicrosecond)) {
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(Duration::kMillisecond)) {
      prec = 3;
      // U+00B5 MICRO SIGN in UTF-8.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    // fmtFrac has removed nine digits, leaving whole seconds in `u`.
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

namespace detail {

Duration truncateDuration(Duration d) {
  for (int64_t threshold : {Duration::kSecond, Duration::kMillisecond, Duration::kMicrosecond}) {
    // Strictly above: exactly 1s falls through to the 10µs step, and negative durations pass
    // unchanged.
    if (d.ns > threshold) return d.Round(threshold / 100);
  }
  return d;
}

}  // namespace detail
}  // namespace vorrel
