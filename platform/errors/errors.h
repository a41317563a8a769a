// Making, joining and testing errors.
//
// Thread-safety: every function here is safe to call from any thread.
#pragma once

#include "platform/errors/error.h"
#include "platform/format/format.h"

namespace platform {

// An error with the given message and nothing wrapped.
Error New(std::string message);

// An error whose text is the two messages separated by "; ", both reachable.
// An empty side yields the other one unchanged.
Error Join(const Error& a, const Error& b);

// True when `err` is `target` or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// An error with the message Sprintf(format, args...); every argument that a
// %w verb consumed is wrapped and stays reachable through Is.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const fmt::Arg list[] = {fmt::Arg(args)..., fmt::Arg()};
  std::vector<Error> wrapped;
  std::string text = fmt::Format(format, std::span<const fmt::Arg>(list, sizeof...(Args)), &wrapped);
  return Error::Make(std::move(text), std::move(wrapped));
}

}  // namespace platform
