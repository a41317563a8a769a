// Error values: a cheap, copyable handle to an immutable node that holds a
// message and the errors it wraps. An empty Error means success.
//
// Thread-safety: an Error is immutable once made; copies may be used from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Error {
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

 private:
  struct Node {
    std::string message;
    std::vector<Error> wrapped;
  };
  std::shared_ptr<const Node> node_;
};

// A value of type T or an Error.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }

 private:
  T value_{};
  Error error_;
};

}  // namespace platform
