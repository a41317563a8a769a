// Contexts: a deadline and cancellation, handed down through calls that may
// block. A Context is a cheap shared handle; Background() has neither.
//
// A blocking call honours a context by waiting (poll) at most Remaining() and
// on WakeFd() as well, then checking Err().
//
// Thread-safety: a Context may be read and cancelled from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/errors/error.h"

namespace platform {

// The shared errors that Err() gives; recognisable with Is.
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"
const Error& ErrCanceled();          // "context canceled"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline.
  static Context Background();

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Empty while the context is live; otherwise ErrCanceled() or
  // ErrDeadlineExceeded(), whichever happened first.
  Error Err() const;

  // Time left until the deadline (zero once passed); nullopt without a
  // deadline.
  std::optional<Clock::duration> Remaining() const;

  // Milliseconds to pass to poll(2): -1 without a deadline, else the time
  // left rounded up, capped at `cap_ms` when that is not negative.
  int PollTimeoutMs(int cap_ms = -1) const;

  // A descriptor that becomes readable when this context or an ancestor is
  // cancelled; -1 for a context that cannot be cancelled.
  int WakeFd() const;

  struct Node;

 private:
  friend std::pair<Context, std::function<void()>> WithCancelUntil(
      const Context&, std::optional<Clock::time_point>);
  std::shared_ptr<Node> node_;
};

using CancelFunc = std::function<void()>;

// A child that ends when `parent` ends or when its cancel function is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child with a deadline (the earlier of `deadline` and the parent's).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

std::pair<Context, CancelFunc> WithCancelUntil(const Context& parent,
                                               std::optional<Context::Clock::time_point> deadline);

}  // namespace platform
