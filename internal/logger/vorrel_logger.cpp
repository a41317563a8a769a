#include "internal/logger/vorrel_logger.h"

#include <unistd.h>

namespace ambrel::logger {

// Each of these calls the held logger itself, so the line of the call is the
// caller of its entries.

__attribute__((noinline)) void VorrelLogger::Printf(std::string_view format,
                                                    std::span<const platform::fmt::Arg> args) {
  log_.Logf(Level::kInfo, format, args);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void VorrelLogger::Fatalf(std::string_view format,
                                                    std::span<const platform::fmt::Arg> args) {
  log_.Logf(Level::kFatal, format, args);
  _exit(1);
}

__attribute__((noinline)) void VorrelLogger::Print(std::span<const platform::fmt::Arg> values) {
  log_.Log(Level::kInfo, Site{__builtin_FILE(), __builtin_LINE()}, values);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void VorrelLogger::Fatal(std::span<const platform::fmt::Arg> values) {
  log_.Log(Level::kFatal, Site{__builtin_FILE(), __builtin_LINE()}, values);
  _exit(1);
}

}  // namespace ambrel::logger
