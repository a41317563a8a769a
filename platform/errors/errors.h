// Making, joining and testing errors. Errorf, which formats its message, is
// in platform/format/errorf.h.
//
// Thread-safety: every function here is safe to call from any thread.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace platform {

// An error with the given message and nothing wrapped.
Error New(std::string message);

// An error whose text is the two messages separated by "; ", both reachable.
// An empty side yields the other one unchanged.
Error Join(const Error& a, const Error& b);

// True when `err` is `target` or wraps it at any depth.
bool Is(const Error& err, const Error& target);

}  // namespace platform
