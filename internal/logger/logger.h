// The service's structured, levelled logger.
//
// New(env) builds it in one of two forms:
//   - production (env exactly "production"): one JSON object per line from
//     info up, keys "level", "ts", "caller", "msg" and, from error up,
//     "stacktrace"; sampled per level and message (the first 100 entries of a
//     message in each second, then every 100th).
//   - development (any other env): TAB-separated console lines from debug up,
//     local ISO 8601 time with milliseconds, the level in capitals, the
//     caller, the message unescaped and, from warn up, the stack trace on the
//     following lines.
// Both write to standard error, one write(2) per entry while holding the lock
// that the descriptor's number selects (one of 64, shared by all loggers). Entries above error are
// flushed (fsync); a fatal entry then ends the process with status 1 at once, running no
// destructors.
//
// Every call takes its first parameter as a Fmt (printf-style calls) or a
// First (plain calls); both record the source location of the call, so the
// "caller" of an entry is the line that called the logger.
//
// The message of an entry:
//   - no values: the format unchanged, no placeholder interpreted;
//   - a non-empty format with values: the format filled with the values;
//   - an empty format with exactly one text value: that text;
//   - an empty format with other values: their plain forms one after the
//     other, with a blank between two neighbours of which neither is a text.
// The plain calls (Info(v...)) are the last two rules.
//
// A call below the form's lowest level returns before any argument is
// formatted.
//
// Thread-safety: a ServiceLogger may be used from any number of threads; the
// sampling counters are atomic.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/format/format.h"

namespace ambrel::logger {

enum class Level : int8_t { kDebug = 0, kInfo, kWarn, kError, kDPanic, kPanic, kFatal };
inline constexpr int kLevelCount = 7;

// "debug" ... "fatal".
std::string_view LevelText(Level level);
// "DEBUG" ... "FATAL".
std::string_view LevelCapitalText(Level level);

// A source location.
struct Site {
  const char* file;
  int line;
};

// A format text together with the location of the call that passed it.
struct Fmt {
  Fmt(const char* format, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(format ? format : ""), site{file, line} {}
  Fmt(std::string_view format, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(format), site{file, line} {}
  Fmt(const std::string& format, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(format), site{file, line} {}

  std::string_view text;
  Site site;
};

// The first value of a plain call, together with the location of the call.
// It refers to the value; the formatting argument is made only when the
// entry is written.
class First {
 public:
  template <typename T>
  requires std::constructible_from<platform::fmt::Arg, const T&> First(
      const T& value, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : value_(&value), make_(&Make<T>), site{file, line} {}

  platform::fmt::Arg ToArg() const { return make_(value_); }

 private:
  template <typename T>
  static platform::fmt::Arg Make(const void* p) {
    return platform::fmt::Arg(*static_cast<const T*>(p));
  }

  const void* value_;
  platform::fmt::Arg (*make_)(const void*);

 public:
  Site site;
};

// Where a logger writes and what time it stamps; the defaults are standard
// error and the system's real-time clock. Tests set both.
struct Output {
  int fd = STDERR_FILENO;
  // Nanoseconds since the Unix epoch; null means the real-time clock.
  int64_t (*now_ns)() = nullptr;
};

class ServiceLogger {
 public:
  // Whether an entry at `level` gets past the level filter.
  bool Enabled(Level level) const { return level >= min_; }
  bool Production() const;

#define AMBREL_LOGGER_LEVEL_CALLS(Name, Lvl)                                                       \
  template <typename... A>                                                                         \
  __attribute__((noinline)) void Name(First v0, const A&... v) const {                             \
    if (!Enabled(Lvl)) return;                                                                     \
    const platform::fmt::Arg list[] = {v0.ToArg(), platform::fmt::Arg(v)...};                      \
    Write(Lvl, v0.site, std::string_view(), list);                                                 \
    asm volatile("" ::: "memory"); /* keeps this frame: not a tail call */                         \
  }                                                                                                \
  template <typename... A>                                                                         \
  __attribute__((noinline)) void Name##f(Fmt format, const A&... v) const {                        \
    if (!Enabled(Lvl)) return;                                                                     \
    const platform::fmt::Arg list[] = {platform::fmt::Arg(v)..., platform::fmt::Arg()};            \
    Write(Lvl, format.site, format.text, std::span<const platform::fmt::Arg>(list, sizeof...(A))); \
    asm volatile("" ::: "memory");                                                                 \
  }

  AMBREL_LOGGER_LEVEL_CALLS(Debug, Level::kDebug)
  AMBREL_LOGGER_LEVEL_CALLS(Info, Level::kInfo)
  AMBREL_LOGGER_LEVEL_CALLS(Warn, Level::kWarn)
  AMBREL_LOGGER_LEVEL_CALLS(Error, Level::kError)
  AMBREL_LOGGER_LEVEL_CALLS(DPanic, Level::kDPanic)
  // Panic writes and flushes its entry and returns: nothing unwinds.
  AMBREL_LOGGER_LEVEL_CALLS(Panic, Level::kPanic)
#undef AMBREL_LOGGER_LEVEL_CALLS

  // Writes the entry (even when sampling would drop it, the process ends),
  // flushes and ends the process with status 1.
  template <typename... A>
  [[noreturn]] __attribute__((noinline)) void Fatal(First v0, const A&... v) const {
    const platform::fmt::Arg list[] = {v0.ToArg(), platform::fmt::Arg(v)...};
    Write(Level::kFatal, v0.site, std::string_view(), list);
    _exit(1);
  }
  template <typename... A>
  [[noreturn]] __attribute__((noinline)) void Fatalf(Fmt format, const A&... v) const {
    const platform::fmt::Arg list[] = {platform::fmt::Arg(v)..., platform::fmt::Arg()};
    Write(Level::kFatal, format.site, format.text,
          std::span<const platform::fmt::Arg>(list, sizeof...(A)));
    _exit(1);
  }

  // The same with the values as a list, for adapters that pass one on.
  // A fatal level ends the process.
  __attribute__((noinline)) void Logf(Level level, Fmt format,
                                      std::span<const platform::fmt::Arg> values) const;
  __attribute__((noinline)) void Log(Level level, Site site,
                                     std::span<const platform::fmt::Arg> values) const;

  // Forces the output to storage (fsync). On a terminal or a pipe this
  // usually fails; the error says why.
  platform::Error Sync() const;

  struct Core;

 private:
  friend ServiceLogger New(std::string_view env, const Output& out);
  ServiceLogger(std::shared_ptr<Core> core, Level min) : core_(std::move(core)), min_(min) {}

  // Builds, samples, encodes and writes one entry. Called directly by the
  // logging call, so the stack trace leaves out this frame and its caller's.
  __attribute__((noinline)) void Write(Level level, Site site, std::string_view format,
                                       std::span<const platform::fmt::Arg> values) const;

  std::shared_ptr<Core> core_;
  Level min_;
};

// The logger for run mode `env`: production when `env` is exactly
// "production", development otherwise.
ServiceLogger New(std::string_view env, const Output& out = Output());

namespace detail {
// The message of an entry, appended to `out`.
void AppendMessage(std::string& out, std::string_view format,
                   std::span<const platform::fmt::Arg> values);
// "dir/file.cpp:12", or the whole path when it has fewer than two "/".
void AppendCaller(std::string& out, Site site);
// `text` as a JSON string body (no quotes).
void AppendJsonEscaped(std::string& out, std::string_view text);
// Seconds since the epoch, shortest round-trip decimal, never an exponent.
void AppendEpochSeconds(std::string& out, int64_t ns);
// Local time to the millisecond with its offset from UTC:
// "2026-04-19T14:16:35.123Z" for an offset of zero, "...+0530" for others.
void AppendLocalIsoTime(std::string& out, int64_t ns);
uint32_t Fnv1a32(std::string_view bytes);
}  // namespace detail

}  // namespace ambrel::logger
