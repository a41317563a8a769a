/*
 * Checks deadlines and cancellation with real sleeps and a real poll. The waits are chosen with
 * slack: a 40 ms sleep outlasts the 30 ms deadline, and the 5 s poll limit is far beyond the 20 ms
 * before the cancel.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"

namespace {

using namespace std::chrono_literals;
using platform::Context;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_EQ(bg.PollTimeoutMs(), -1);
  EXPECT_EQ(bg.WakeFd(), -1);
}

TEST(Context, PassesItsDeadline) {
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(ctx.Err());
  EXPECT_GT(ctx.PollTimeoutMs(), 0);
  EXPECT_LE(ctx.PollTimeoutMs(), 30);
  // The cap wins while more time than that is left.
  EXPECT_EQ(ctx.PollTimeoutMs(5), 5);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ctx.Err(), platform::ErrDeadlineExceeded());
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
  EXPECT_EQ(ctx.PollTimeoutMs(), 0);
  // Err() has already stored the deadline as the reason, so this Cancel returns early.
  cancel();  // after the deadline the answer stays
  EXPECT_TRUE(
      platform::Is(platform::Errorf("ping: %w", ctx.Err()), platform::ErrDeadlineExceeded()));
}

TEST(Context, CancelReachesChildrenAndWakesPoll) {
  auto [parent, cancel_parent_binding] = platform::WithCancel(Context::Background());
  platform::CancelFunc cancel_parent = cancel_parent_binding;  // clang 14 cannot capture bindings
  auto [child, cancel_child] = platform::WithTimeout(parent, 1h);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel_parent();
  });
  // Polls the child's descriptor although only the parent is cancelled, so the wake-up must have
  // travelled down the tree.
  pollfd p{child.WakeFd(), POLLIN, 0};
  int n = poll(&p, 1, 5000);
  canceller.join();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(child.Err(), platform::ErrCanceled());
  EXPECT_EQ(child.Err().Message(), "context canceled");
  cancel_child();
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = platform::WithTimeout(Context::Background(), 1s);
  auto [child, c2] = platform::WithTimeout(parent, 1h);
  // The child asked for 1 h but the parent ends after 1 s, so the child takes over the parent's
  // time point exactly.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [late, c3] = platform::WithCancel(parent);
  c1();
  EXPECT_EQ(late.Err(), platform::ErrCanceled());  // made before, cancelled by the parent
  // The parent's child list is no longer walked at this point; the new node gets the stored reason
  // while it is being made.
  auto [after, c4] = platform::WithCancel(parent);
  EXPECT_EQ(after.Err(), platform::ErrCanceled());  // made after the parent ended
  c2();
  c3();
  c4();
}

}  // namespace
