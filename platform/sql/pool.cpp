#include "platform/sql/pool.h"

#include "platform/errors/errors.h"
#include "platform/format/errorf.h"
#include "platform/sql/libpq.h"

namespace platform::sql {

using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<ConnectionPool>> ConnectionPool::New(const Context& ctx,
                                                            const std::string& url) {
  return New(ctx, url, Options{});
}

Result<std::unique_ptr<ConnectionPool>> ConnectionPool::New(const Context&, const std::string& url,
                                                            Options options) {
  auto cs = detail::ParseConnString(url);
  if (!cs.ok()) return cs.error();
  std::unique_ptr<ConnectionPool> pool(new ConnectionPool(std::move(cs).value(), options));
  try {
    pool->checker_ = std::thread([p = pool.get()] { p->CheckLoop(); });
  } catch (const std::exception& e) {
    return Errorf("failed to start the pool's background check: %s", e.what());
  }
  return pool;
}

ConnectionPool::ConnectionPool(detail::ConnString cs, Options options)
    : cs_(std::move(cs)), options_(options) {}

ConnectionPool::~ConnectionPool() { Close(); }

Result<std::unique_ptr<detail::PgConn>> ConnectionPool::Acquire(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return platform::New("closed pool");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back().conn);
      idle_.pop_back();
      return conn;
    }
    ++total_;
  }
  auto conn = detail::PgConn::Connect(ctx, cs_);
  if (!conn.ok()) {
    std::lock_guard lock(mu_);
    --total_;
  }
  return conn;
}

void ConnectionPool::Release(std::unique_ptr<detail::PgConn> conn) {
  const auto now = Clock::now();
  if (conn->Reusable() && now - conn->created() <= options_.max_lifetime) {
    std::lock_guard lock(mu_);
    if (!closed_) {
      idle_.push_back(Idle{std::move(conn), now});
      return;
    }
  }
  conn->Close();
  std::lock_guard lock(mu_);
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
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (wake_.wait_for(lock, options_.check_period, [this] { return closed_; })) break;
    const auto now = Clock::now();
    std::vector<std::unique_ptr<detail::PgConn>> expired;
    for (size_t i = 0; i < idle_.size();) {
      if (now - idle_[i].since > options_.max_idle ||
          now - idle_[i].conn->created() > options_.max_lifetime) {
        expired.push_back(std::move(idle_[i].conn));
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    total_ -= expired.size();
    lock.unlock();
    for (auto& c : expired) c->Close();
    lock.lock();
  }
}

void ConnectionPool::Close() {
  std::call_once(close_once_, [this] {
    std::vector<Idle> idle;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      idle.swap(idle_);
      total_ -= idle.size();
    }
    wake_.notify_all();
    if (checker_.joinable()) checker_.join();
    // Each Close sends Terminate without waiting (the socket is
    // non-blocking), well inside the 15 seconds a connection may take.
    for (auto& i : idle) i.conn->Close();
  });
}

ConnectionPool::Stats ConnectionPool::Stat() const {
  std::lock_guard lock(mu_);
  return Stats{idle_.size(), total_};
}

}  // namespace platform::sql
