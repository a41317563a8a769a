// The engine's logger over the service's logger: the migration engine reports
// through this adapter, so its lines come out in the service's own form.
//
//   vorrel::SetLogger(std::make_shared<logger::VorrelLogger>(log));
//
// Every entry names the adapter's own line as its caller (the code that called
// the ServiceLogger), not the engine's.
//
// Thread-safety: as the held ServiceLogger.
#pragma once

#include <span>
#include <string_view>

#include "internal/logger/logger.h"
#include "platform/errors/error.h"
#include "platform/format/format.h"
#include "vorrel/log.h"

namespace ambrel::logger {

class VorrelLogger final : public vorrel::Logger {
 public:
  // Shares `log`; the adapter never flushes or closes it on its own.
  explicit VorrelLogger(ServiceLogger log) : log_(std::move(log)) {}

  // The held logger, for every ServiceLogger operation.
  const ServiceLogger& Service() const { return log_; }

  using vorrel::Logger::Fatalf;
  using vorrel::Logger::Printf;

  // Logs `format` filled with `args` at info level.
  void Printf(std::string_view format, std::span<const platform::fmt::Arg> args) override;
  // Logs `format` filled with `args` at fatal level through the held logger,
  // which flushes and ends the process with status 1.
  [[noreturn]] void Fatalf(std::string_view format,
                           std::span<const platform::fmt::Arg> args) override;

  // The plain forms: the values' plain texts (a blank between two neighbours
  // neither of which is a text), at info and fatal level.
  void Print(std::span<const platform::fmt::Arg> values);
  [[noreturn]] void Fatal(std::span<const platform::fmt::Arg> values);
  template <typename... A>
  void Print(const A&... values) {
    const platform::fmt::Arg list[] = {platform::fmt::Arg(values)..., platform::fmt::Arg()};
    Print(std::span<const platform::fmt::Arg>(list, sizeof...(A)));
  }
  template <typename... A>
  [[noreturn]] void Fatal(const A&... values) {
    const platform::fmt::Arg list[] = {platform::fmt::Arg(values)..., platform::fmt::Arg()};
    Fatal(std::span<const platform::fmt::Arg>(list, sizeof...(A)));
  }

  // Flushes the held logger and returns its error.
  platform::Error Sync() const { return log_.Sync(); }

 private:
  ServiceLogger log_;
};

}  // namespace ambrel::logger
