// Error values: a cheap, copyable handle to an immutable node that holds a
// message and the errors it wraps. An empty Error means success.
//
// Both Error and Result are [[nodiscard]]: a returned one is handled, passed
// on, or dropped in so many words with IgnoreError() and a comment saying why.
//
// A function that gives a value "together with its error" returns the Result
// alone: the value when it succeeds, the error when it fails, never both.
//
// Thread-safety: an Error is immutable once made; copies may be used from any
// thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity. `wrapped` stay reachable through Is.
  static Error Make(std::string message, std::vector<Error> wrapped = {}) {
    Error e;
    e.node_ = std::make_shared<const Node>(Node{std::move(message), std::move(wrapped)});
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }

  // The message; empty for success.
  const std::string& Message() const {
    static const std::string kEmpty;
    return node_ ? node_->message : kEmpty;
  }

  // The errors this one wraps directly.
  const std::vector<Error>& Wrapped() const {
    static const std::vector<Error> kNone;
    return node_ ? node_->wrapped : kNone;
  }

  // Identity: two Errors are equal when they are copies of one value.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

  // Drops this error on purpose; the call costs nothing.
  void IgnoreError() const {}

 private:
  struct Node {
    std::string message;
    std::vector<Error> wrapped;
  };
  std::shared_ptr<const Node> node_;
};

namespace detail {

// Stops the program over a misused Result: `what`, and the error's text when
// there is one, go to standard error.
[[noreturn]] inline void DieOverResult(const char* what, const Error& error) {
  if (error) {
    std::fprintf(stderr, "%s: %s\n", what, error.Message().c_str());
  } else {
    std::fprintf(stderr, "%s\n", what);
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// A value of type T or a non-empty Error, never both. Reading the value of a
// failed result (value(), *, ->) stops the program with the error's text, and
// so does making a Result from an empty Error: a success without a value has
// no meaning here. T need not be default-constructible and may be move-only.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Error>, "a Result holds a value or an Error, not an Error");

 public:
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(T value) : value_(std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {
    if (!error_) detail::DieOverResult("Result made from an empty Error", Error());
  }

  bool ok() const { return value_.has_value(); }
  // The error; empty when ok().
  const Error& error() const { return error_; }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }

  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T&& operator*() && { return std::move(Checked()); }
  T* operator->() { return std::addressof(Checked()); }
  const T* operator->() const { return std::addressof(Checked()); }

  // Drops this result, and any error in it, on purpose; the call costs nothing.
  void IgnoreError() const {}

 private:
  T& Checked() {
    if (!value_) detail::DieOverResult("value of a failed Result", error_);
    return *value_;
  }
  const T& Checked() const {
    if (!value_) detail::DieOverResult("value of a failed Result", error_);
    return *value_;
  }

  // Exactly one is set: the value, or a non-empty error (until the Result is
  // moved from). Equivalent to a std::variant<T, Error>, whose destructor g++
  // 12 wrongly warns about (-Wmaybe-uninitialized) when T is move-only.
  std::optional<T> value_;
  Error error_;
};

}  // namespace platform
