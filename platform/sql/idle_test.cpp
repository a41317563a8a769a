/*
 * Checks the order, age limits and closing of the idle list without a database. Each test puts
 * named fake connections in, then reads the names back through Take or from a list that Close
 * appends to. Times are computed from one clock reading per test, so no test sleeps or depends on
 * how fast it runs.
 */
#include "platform/sql/idle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::sql {
namespace {

using Clock = IdleConnections::Clock;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// A connection that only has a name, an opening time and a record of being
// closed: what the cache looks at.
class NamedConn final : public DriverConn {
 public:
  // The closed list is borrowed and written to by Close, so it must outlive the last Close call.
  NamedConn(std::string name, Clock::time_point created, std::vector<std::string>* closed)
      : name_(std::move(name)), created_(created), closed_(closed) {}
  Error Exec(const Context&, std::string_view, std::span<const Value>) override {
    return New("not a database");
  }
  Result<std::unique_ptr<DriverRows>> Query(const Context&, std::string_view,
                                            std::span<const Value>) override {
    return New("not a database");
  }
  bool Reusable() const override { return true; }
  std::string_view LastCommandTag() const override { return ""; }
  Clock::time_point created() const override { return created_; }
  void Close() override { closed_->push_back(name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Clock::time_point created_;
  std::vector<std::string>* closed_;
};

std::string NameOf(const std::unique_ptr<DriverConn>& c) {
  // The cast is unchecked; it holds because these tests put nothing but NamedConn into the list.
  return c ? static_cast<const NamedConn&>(*c).name() : "none";
}

// Drains `idle` with Take, newest first.
std::vector<std::string> TakeAll(IdleConnections& idle) {
  std::vector<std::string> names;
  while (auto c = idle.Take()) names.push_back(NameOf(c));
  return names;
}

TEST(IdleConnections, TakeGivesTheNewestFirst) {
  std::vector<std::string> closed;
  // All three share one time, so the expected order can come only from the order of the Put calls.
  const auto t = Clock::now();
  IdleConnections idle;
  for (const char* name : {"a", "b", "c"})
    idle.Put(std::make_unique<NamedConn>(name, t, &closed), t);
  EXPECT_EQ(TakeAll(idle), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(NameOf(idle.Take()), "none");
}

TEST(IdleConnections, EvictMovesOutWhatIsIdleOrOpenTooLong) {
  const auto now = Clock::now();
  const Clock::duration max_idle = minutes(30), max_lifetime = hours(1);
  // Each limit is tried at its exact value and one nanosecond past it, with the other age well
  // below its own limit. At 40 minutes open and 30 minutes plus 1 ns idle, only the idle limit can
  // evict.
  struct Case {
    const char* name;
    Clock::duration open;  // how long before `now` it was opened
    Clock::duration idle;  // how long before `now` it went idle
    bool evicted;
  } cases[] = {
      {"fresh", minutes(1), minutes(1), false},
      {"idle-at-the-limit", minutes(40), max_idle, false},
      {"idle-past-the-limit", minutes(40), max_idle + nanoseconds(1), true},
      {"open-at-the-limit", max_lifetime, minutes(1), false},
      {"open-past-the-limit", max_lifetime + nanoseconds(1), minutes(1), true},
      {"both-past", hours(2), hours(1), true},
  };
  std::vector<std::string> closed;
  IdleConnections idle;
  std::vector<std::string> kept, evicted;  // newest first, as Take gives them
  for (const Case& c : cases) {
    idle.Put(std::make_unique<NamedConn>(c.name, now - c.open, &closed), now - c.idle);
    auto& list = c.evicted ? evicted : kept;
    // Inserting at the front mirrors Take's order: evicted ends up as both-past,
    // open-past-the-limit, idle-past-the-limit.
    list.insert(list.begin(), c.name);
  }

  IdleConnections expired = idle.Evict(now, max_idle, max_lifetime);
  // Checked before the lists are drained; NamedConn records explicit Close calls, not destruction.
  EXPECT_TRUE(closed.empty()) << "Evict closes nothing itself";
  EXPECT_EQ(TakeAll(idle), kept);
  EXPECT_EQ(TakeAll(expired), evicted);
}

TEST(IdleConnections, CloseAllClosesEveryOneAndKeepsNone) {
  std::vector<std::string> closed;
  const auto t = Clock::now();
  IdleConnections idle;
  for (const char* name : {"a", "b"}) idle.Put(std::make_unique<NamedConn>(name, t, &closed), t);
  idle.CloseAll();
  // Closing runs oldest first, the reverse of Take.
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(NameOf(idle.Take()), "none");
}

}  // namespace
}  // namespace platform::sql
