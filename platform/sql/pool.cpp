/*
 * Keeps open PostgreSQL connections for reuse and counts those in use. A ping acquires a
 * connection, idle or newly opened, runs its statement and releases it, to go idle or be closed.
 * The mutex guards the idle set, the count and the closed flag, but isn't held while a connection
 * is opened or closed, so a slow network doesn't block other callers. A background thread evicts
 * old idle connections until closing wakes and joins it.
 */
#include "platform/sql/pool.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/libpq.h"

namespace platform::sql {

using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<ConnectionPool>> ConnectionPool::New(const Context& ctx,
                                                            const std::string& url) {
  return New(ctx, url, Options{});
}

Result<std::unique_ptr<ConnectionPool>> ConnectionPool::New(const Context& ctx,
                                                            const std::string& url,
                                                            Options options) {
  if (Error e = ctx.Err()) return e;
  auto cs = detail::ParseConnString(url);
  if (!cs.ok()) return cs.error();
  std::unique_ptr<ConnectionPool> pool(new ConnectionPool(std::move(cs).value(), options));
  try {
    // The thread keeps a raw pointer, valid because Close joins it before the pool is freed. If it
    // cannot start, checker_ stays unjoinable and the destructor's Close skips the join.
    pool->checker_ = std::thread([p = pool.get()] { p->CheckLoop(); });
  } catch (const std::exception& e) {
    return Errorf("failed to start the pool's background check: %s", e.what());
  }
  return pool;
}

ConnectionPool::ConnectionPool(detail::ConnString cs, Options options)
    : cs_(std::move(cs)), options_(options) {}

ConnectionPool::~ConnectionPool() { Close(); }

Result<std::unique_ptr<DriverConn>> ConnectionPool::Acquire(const Context& ctx) {
  {
    MutexLock lock(&mu_);
    if (closed_) return platform::New("closed pool");
    if (auto conn = idle_.Take()) return conn;
    // Counts the connection before it is opened, so Stat includes attempts in progress; a failed
    // attempt takes it back below.
    ++total_;
  }
  auto conn = detail::PgConn::Connect(ctx, cs_);
  if (!conn.ok()) {
    MutexLock lock(&mu_);
    --total_;
    return conn.error();
  }
  return std::unique_ptr<DriverConn>(std::move(conn).value());
}

void ConnectionPool::Release(std::unique_ptr<DriverConn> conn) {
  const auto now = Clock::now();
  if (conn->Reusable() && now - conn->created() <= options_.max_lifetime) {
    MutexLock lock(&mu_);
    if (!closed_) {
      idle_.Put(std::move(conn), now);
      return;
    }
  }
  conn->Close();
  MutexLock lock(&mu_);
  --total_;
}

Error ConnectionPool::Ping(const Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn.ok()) return conn.error();
  Error e = conn.value()->Exec(ctx, "-- ping", {});
  Release(std::move(conn).value());
  return e;
}

void ConnectionPool::CheckLoop() {
  for (;;) {
    const auto next = Clock::now() + options_.check_period;
    IdleConnections expired;
    {
      MutexLock lock(&mu_);
      while (!closed_ && Clock::now() < next) wake_.WaitUntil(&mu_, next);
      if (closed_) return;
      expired = idle_.Evict(Clock::now(), options_.max_idle, options_.max_lifetime);
      // Counted out before the closing below: once the server shows them gone, Stat no longer
      // includes them.
      total_ -= expired.size();
    }
    expired.CloseAll();
  }
}

void ConnectionPool::Close() {
  std::call_once(close_once_, [this] {
    IdleConnections idle;
    {
      MutexLock lock(&mu_);
      closed_ = true;
      idle = std::exchange(idle_, IdleConnections());
      total_ -= idle.size();
    }
    wake_.NotifyAll();
    // Joined without mu_, which CheckLoop must retake to see closed_; holding it here would
    // deadlock.
    if (checker_.joinable()) checker_.join();
    // Each Close sends Terminate without waiting (the socket is
    // non-blocking), well inside the 15 seconds a connection may take.
    idle.CloseAll();
  });
}

ConnectionPool::Stats ConnectionPool::Stat() const {
  MutexLock lock(&mu_);
  return Stats{idle_.size(), total_};
}

}  // namespace platform::sql
