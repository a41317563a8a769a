/*
 * Builds and searches trees of wrapped errors. An error can wrap only errors that already exist,
 * so the recursion in Is ends.
 */
#include "platform/errors/errors.h"

namespace platform {

Error New(std::string message) { return Error::Make(std::move(message)); }

Error Join(const Error& a, const Error& b) {
  if (!a) return b;
  if (!b) return a;
  return Error::Make(a.Message() + "; " + b.Message(), {a, b});
}

bool Is(const Error& err, const Error& target) {
  // Two successes match; a success never matches a failure.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Error& inner : err.Wrapped()) {
    if (Is(inner, target)) return true;
  }
  return false;
}

}  // namespace platform
