// Elapsed times of applied migrations: a signed count of nanoseconds, its
// rounding for the completion line and its text form ("850ns", "1.01µs",
// "12.35ms", "1h2m3.46s").
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorrel {

struct Duration {
  int64_t ns = 0;

  static constexpr int64_t kNanosecond = 1;
  static constexpr int64_t kMicrosecond = 1000;
  static constexpr int64_t kMillisecond = 1000 * kMicrosecond;
  static constexpr int64_t kSecond = 1000 * kMillisecond;
  static constexpr int64_t kMinute = 60 * kSecond;
  static constexpr int64_t kHour = 60 * kMinute;

  // The time elapsed on the monotonic clock since `start`.
  static Duration Since(std::chrono::steady_clock::time_point start) {
    return Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count()};
  }

  // `ns` rounded to the nearest multiple of `m`, halves away from zero,
  // held within the type's range; unchanged when `m` is not positive.
  Duration Round(int64_t m) const;

  friend bool operator==(Duration a, Duration b) { return a.ns == b.ns; }
};

// The text form: "0s"; below one second a number with the unit ns, µs
// (U+00B5) or ms; from one second hours, minutes and seconds ("1h0m0s",
// "1m1.5s", "1.23s").
std::string String(Duration d);
inline std::string FormatValue(const Duration& d) { return String(d); }

namespace detail {

// The rounding of the completion line: above 1s to 10ms, above 1ms to 10µs,
// above 1µs to 10ns, otherwise unchanged.
Duration truncateDuration(Duration d);

}  // namespace detail
}  // namespace vorrel
