// The idle connections of a DatabaseHandle or a ConnectionPool: driver
// connections waiting to be handed out again, each with the time it went
// idle. The newest idle connection is handed out first, so the ones that
// wait longest are those the eviction finds.
//
//   IdleConnections idle;                         // guarded by the owner's mutex
//   idle.Put(std::move(conn), Clock::now());
//   std::unique_ptr<DriverConn> c = idle.Take();  // null when none waits
//   IdleConnections expired = idle.Evict(Clock::now(), max_idle, max_lifetime);
//   expired.CloseAll();                           // after giving the mutex up
//
// Whether a connection may be put back (Reusable, its age) is the owner's
// decision; this only keeps what it is given.
//
// Thread-safety: none of its own. The owner keeps it under its mutex and
// closes what it moves out (CloseAll, Evict) after giving the mutex up, since
// closing talks to the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/sql/driver.h"

namespace platform::sql {

class IdleConnections {
 public:
  using Clock = std::chrono::steady_clock;

  IdleConnections() = default;
  IdleConnections(IdleConnections&&) = default;
  IdleConnections& operator=(IdleConnections&&) = default;
  // Connections still held are closed by their destructors.
  ~IdleConnections() = default;

  // Keeps `conn`, idle since `now`.
  void Put(std::unique_ptr<DriverConn> conn, Clock::time_point now);

  // The connection that went idle last; null when none waits.
  std::unique_ptr<DriverConn> Take();

  // Moves out every connection idle for longer than `max_idle` or open (by
  // its created()) for longer than `max_lifetime` at `now`.
  IdleConnections Evict(Clock::time_point now, Clock::duration max_idle,
                        Clock::duration max_lifetime);

  // Closes every connection held, in the order they were put, and forgets
  // them.
  void CloseAll();

  size_t size() const { return idle_.size(); }
  bool empty() const { return idle_.empty(); }

 private:
  struct Entry {
    std::unique_ptr<DriverConn> conn;
    Clock::time_point since;
  };
  std::vector<Entry> idle_;  // in the order they went idle
};

}  // namespace platform::sql
