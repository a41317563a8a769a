/*
 * Keeps idle connections as a stack: Put and Take work at the back of one vector, Evict splits it
 * by age and CloseAll empties it from the front.
 */
#include "platform/sql/idle.h"

#include <utility>

namespace platform::sql {

void IdleConnections::Put(std::unique_ptr<DriverConn> conn, Clock::time_point now) {
  idle_.push_back(Entry{std::move(conn), now});
}

std::unique_ptr<DriverConn> IdleConnections::Take() {
  if (idle_.empty()) return nullptr;
  std::unique_ptr<DriverConn> conn = std::move(idle_.back().conn);
  idle_.pop_back();
  return conn;
}

IdleConnections IdleConnections::Evict(Clock::time_point now, Clock::duration max_idle,
                                       Clock::duration max_lifetime) {
  IdleConnections expired;
  std::vector<Entry> kept;
  kept.reserve(idle_.size());
  for (Entry& e : idle_) {
    // Both limits are strict: at exactly max_idle a connection stays. Moving entries in loop order
    // leaves both lists oldest first, as Take needs.
    if (now - e.since > max_idle || now - e.conn->created() > max_lifetime)
      expired.idle_.push_back(std::move(e));
    else
      kept.push_back(std::move(e));
  }
  idle_.swap(kept);
  return expired;
}

void IdleConnections::CloseAll() {
  for (Entry& e : idle_) e.conn->Close();
  idle_.clear();
}

}  // namespace platform::sql
