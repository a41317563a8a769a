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
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// Stops the program over a misused Result: `what` and the error's text go to
// standard error.
[[noreturn]] inline void DieOverResult(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.Message().c_str());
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
 public:
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {
    if (!std::get<1>(v_)) detail::DieOverResult("Result made from an empty Error", Error());
  }

  bool ok() const { return v_.index() == 0; }
  // The error; empty when ok().
  const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<1>(v_);
  }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }

  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T&& operator*() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }

  // Drops this result, and any error in it, on purpose; the call costs nothing.
  void IgnoreError() const {}

 private:
  T& Checked() {
    if (!ok()) detail::DieOverResult("value of a failed Result", std::get<1>(v_));
    return *std::get_if<0>(&v_);
  }
  const T& Checked() const {
    if (!ok()) detail::DieOverResult("value of a failed Result", std::get<1>(v_));
    return *std::get_if<0>(&v_);
  }

  std::variant<T, Error> v_;
};

}  // namespace platform
