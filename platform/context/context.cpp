/*
 * Builds a tree of shared nodes that carries deadlines and cancellation from parent to child. A
 * child owns its parent, while the parent lists its children weakly, so there is no ownership
 * cycle. Cancel walks down the tree, storing the first reason and waking pollers; Err reads that
 * reason, and turns a passed deadline into one when asked. No timer runs here, so a deadline alone
 * does not signal the descriptor: waiters also need the timeout from PollTimeoutMs.
 */
#include "platform/context/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "platform/base/mutex.h"
#include "platform/errors/errors.h"

namespace platform {

const Error& ErrDeadlineExceeded() {
  static const Error e = New("context deadline exceeded");
  return e;
}

const Error& ErrCanceled() {
  static const Error e = New("context canceled");
  return e;
}

struct Context::Node {
  std::shared_ptr<Node> parent;
  std::optional<Clock::time_point> deadline;  // own, already min with parent's
  int wake_fd = -1;
  Mutex mu;
  Error canceled GUARDED_BY(mu);  // set once
  std::vector<std::weak_ptr<Node>> children GUARDED_BY(mu);

  // The descriptor closes with the node, so a caller polling WakeFd() must keep a Context alive
  // meanwhile.
  ~Node() {
    if (wake_fd >= 0) close(wake_fd);
  }

  void Cancel(const Error& why) EXCLUDES(mu) {
    std::vector<std::weak_ptr<Node>> kids;
    {
      MutexLock lock(&mu);
      if (canceled) return;
      canceled = why;
      // The children are taken out under the lock but cancelled after it is released, so the walk
      // never holds two nodes' locks at once.
      kids.swap(children);
    }
    if (wake_fd >= 0) {
      uint64_t one = 1;
      // Nothing here reads the counter back, so the descriptor stays readable for later polls too.
      [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(why);
    }
  }

  Error CanceledErr() EXCLUDES(mu) {
    MutexLock lock(&mu);
    return canceled;
  }
};

Context Context::Background() { return Context(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!node_) return std::nullopt;
  return node_->deadline;
}

Error Context::Err() const {
  if (!node_) return Error();
  if (Error e = node_->CanceledErr()) return e;
  if (node_->deadline && Clock::now() >= *node_->deadline) {
    // Remember it so that a later cancel does not change the answer.
    node_->Cancel(ErrDeadlineExceeded());
    // Another thread may have cancelled since the first check; reading back returns whichever
    // reason was stored first.
    return node_->CanceledErr();
  }
  return Error();
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  return left;
}

int Context::PollTimeoutMs(int cap_ms) const {
  auto left = Remaining();
  if (!left) return cap_ms;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(*left).count();
  // Rounds up so that a poll does not end just short of the deadline: 1500 us gives (1500 + 999) /
  // 1000 = 2 ms, not 1.
  long long ms = (us + 999) / 1000;
  if (cap_ms >= 0 && ms > cap_ms) ms = cap_ms;
  return static_cast<int>(ms);
}

int Context::WakeFd() const { return node_ ? node_->wake_fd : -1; }

std::pair<Context, CancelFunc> WithCancelUntil(const Context& parent,
                                               std::optional<Context::Clock::time_point> deadline) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node_;
  if (parent.node_ && parent.node_->deadline &&
      (!deadline || *parent.node_->deadline < *deadline)) {
    deadline = parent.node_->deadline;
  }
  node->deadline = deadline;
  node->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (parent.node_) {
    Error inherited;
    {
      // Checking and registering under one lock leaves no gap: a concurrent Cancel either finds
      // the child in the list or has already set the reason read here.
      MutexLock lock(&parent.node_->mu);
      inherited = parent.node_->canceled;
      if (!inherited) parent.node_->children.push_back(node);
    }
    if (inherited) node->Cancel(inherited);
  }
  Context ctx;
  ctx.node_ = node;
  std::weak_ptr<Context::Node> weak = node;
  return {ctx, [weak] {
            // The cancel function does not keep the node alive; called after the node is gone, it
            // does nothing.
            if (auto n = weak.lock()) n->Cancel(ErrCanceled());
          }};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithCancelUntil(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  return WithCancelUntil(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithCancelUntil(parent, Context::Clock::now() + timeout);
}

}  // namespace platform
