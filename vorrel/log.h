// The engine's logger interface and its default, which writes through the
// plain logger.
//
//   log->Printf("OK   %s (%s)", name, took);
//
// Thread-safety: stdLogger may be used from any thread; other loggers say so
// themselves.
#pragma once

#include <span>
#include <string_view>

#include "platform/format/format.h"

namespace vorrel {

class Logger {
 public:
  virtual ~Logger() = default;

  // Logs `format` filled with `args` and ends the process. The engine itself
  // never calls it.
  virtual void Fatalf(std::string_view format, std::span<const platform::fmt::Arg> args) = 0;
  // Logs `format` filled with `args`.
  virtual void Printf(std::string_view format, std::span<const platform::fmt::Arg> args) = 0;

  template <typename... Args>
  void Fatalf(std::string_view format, const Args&... args) {
    const platform::fmt::Arg list[] = {platform::fmt::Arg(args)..., platform::fmt::Arg()};
    Fatalf(format, std::span<const platform::fmt::Arg>(list, sizeof...(Args)));
  }
  template <typename... Args>
  void Printf(std::string_view format, const Args&... args) {
    const platform::fmt::Arg list[] = {platform::fmt::Arg(args)..., platform::fmt::Arg()};
    Printf(format, std::span<const platform::fmt::Arg>(list, sizeof...(Args)));
  }
};

// One plain-logger line per call: local date and time, a blank, the text and
// a line feed unless the text ends in one. Fatalf writes its line the same
// way and ends the process with status 1.
class stdLogger final : public Logger {
 public:
  using Logger::Fatalf;
  using Logger::Printf;
  void Fatalf(std::string_view format, std::span<const platform::fmt::Arg> args) override;
  void Printf(std::string_view format, std::span<const platform::fmt::Arg> args) override;
};

}  // namespace vorrel
