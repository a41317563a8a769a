// Errors whose message is formatted: Errorf. It lives with the formatter so
// that platform/errors knows nothing of formatting.
//
// Thread-safety: safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/format/format.h"

namespace platform {

// An error with the message Sprintf(format, args...); every argument that a
// %w verb consumed is wrapped and stays reachable through Is.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const fmt::Arg list[] = {fmt::Arg(args)..., fmt::Arg()};
  std::vector<Error> wrapped;
  std::string text =
      fmt::Format(format, std::span<const fmt::Arg>(list, sizeof...(Args)), &wrapped);
  return Error::Make(std::move(text), std::move(wrapped));
}

}  // namespace platform
