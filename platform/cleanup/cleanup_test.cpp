/*
 * Checks when and how often a guard's callable runs, by letting it write to a counter, string or
 * list that outlives the guard. The inner blocks matter: the guards must be destroyed before the
 * expectations read the final result.
 */
#include "platform/cleanup/cleanup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(Cleanup, RunsOnceAtScopeEndInReverseOrder) {
  std::string ran;
  {
    Cleanup a([&] { ran += 'a'; });
    Cleanup b([&] { ran += 'b'; });
    EXPECT_EQ(ran, "");
  }
  EXPECT_EQ(ran, "ba");
}

TEST(Cleanup, RunsWhenAnExceptionLeavesTheScope) {
  int runs = 0;
  try {
    Cleanup c([&] { ++runs; });
    // Caught within this test, so unwinding has destroyed the guard before the count is checked.
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 1);
}

// Counts its calls.
struct Count {
  int* runs;
  void operator()() const { ++*runs; }
};

// Each way of handling a guard, and how often its callable runs in the end.
TEST(Cleanup, MoveAndCancel) {
  // Each case gets a live guard by reference and may cancel it or move from it. `runs` is the
  // count once that guard and any local ones are gone.
  const struct {
    const char* name;
    void (*use)(Cleanup<Count>&);
    int runs;
  } cases[] = {
      {"kept", [](Cleanup<Count>&) {}, 1},
      {"cancelled", [](Cleanup<Count>& c) { c.Cancel(); }, 0},
      {"moved into a scope that ends first",
       [](Cleanup<Count>& c) { Cleanup<Count> inner(std::move(c)); }, 1},
      {"moved, then the new one cancelled",
       [](Cleanup<Count>& c) {
         Cleanup<Count> inner(std::move(c));
         inner.Cancel();
       },
       0},
      {"moved twice",
       [](Cleanup<Count>& c) {
         Cleanup<Count> one(std::move(c));
         // `two` is destroyed first and runs the callable; `one` and the caller's guard are empty
         // by then, so the total is 1.
         Cleanup<Count> two(std::move(one));
       },
       1},
      {"cancelled twice",
       [](Cleanup<Count>& c) {
         c.Cancel();
         c.Cancel();
       },
       0},
  };
  for (const auto& c : cases) {
    int runs = 0;
    {
      Cleanup guard(Count{&runs});
      c.use(guard);
    }
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

TEST(Cleanup, MovedGuardsRunWhereTheyEnd) {
  std::vector<int> ran;
  auto make = [&ran](int id) { return Cleanup([&ran, id] { ran.push_back(id); }); };
  {
    // The guard's type depends on a lambda and cannot be spelled out. decltype does not evaluate
    // make(0), so no guard with id 0 exists.
    std::vector<decltype(make(0))> guards;
    guards.push_back(make(1));
    guards.push_back(make(2));  // may move 1 inside the vector: it still runs once
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Cleanup, ReturnValueIsIgnored) {
  int runs = 0;
  {
    Cleanup c([&runs] { return ++runs; });
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace platform
