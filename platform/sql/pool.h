// A pool of PostgreSQL connections over libpq.
//
//   auto pool = ConnectionPool::New(Context::Background(), url);  // sends nothing
//   auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
//   Error err = pool.value()->Ping(ctx);   // opens the first connection
//   pool.value()->Close();
//
// Connections are opened on demand, never in advance, and there is no
// minimum. One background thread, from New to Close, looks every
// check_period at the idle connections and closes those idle for longer
// than max_idle or open for longer than max_lifetime.
//
// Thread-safety: every method may be called from several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/connstring.h"

namespace platform::sql {

namespace detail {
class PgConn;
}

class ConnectionPool {
 public:
  struct Options {
    std::chrono::steady_clock::duration check_period = std::chrono::seconds(60);
    std::chrono::steady_clock::duration max_idle = std::chrono::minutes(30);
    std::chrono::steady_clock::duration max_lifetime = std::chrono::hours(1);
  };

  struct Stats {
    size_t idle = 0;   // connections waiting in the pool
    size_t total = 0;  // idle ones and those handed out or being opened
  };

  // A pool on `url` (a postgres:// URL or a keyword/value string). Opens no
  // connection and sends nothing. Fails only when the URL, completed from
  // libpq's environment variables and files, cannot be used:
  // "cannot parse `<url, password as xxxxx>`: <what> (<why>)".
  static Result<std::unique_ptr<ConnectionPool>> New(const Context& ctx, const std::string& url);
  static Result<std::unique_ptr<ConnectionPool>> New(const Context& ctx, const std::string& url,
                                                     Options options);

  // Closes the pool.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Takes an idle connection or opens one, sends "-- ping" as a simple
  // query, reads the answer and puts the connection back idle. Returns by
  // the deadline: the Context's error unchanged while the connection is
  // being opened, "<what failed>: <the Context's error>" afterwards (the
  // statement is then cancelled on the server and the connection dropped).
  Error Ping(const Context& ctx);

  // Closes every pooled connection (each told to terminate), stops the
  // background thread and returns when all are closed. Later calls do
  // nothing; a Ping after Close fails.
  void Close();

  Stats Stat() const;

 private:
  struct Idle {
    std::unique_ptr<detail::PgConn> conn;
    std::chrono::steady_clock::time_point since;
  };

  ConnectionPool(detail::ConnString cs, Options options);
  Result<std::unique_ptr<detail::PgConn>> Acquire(const Context& ctx);
  void Release(std::unique_ptr<detail::PgConn> conn);
  void CheckLoop();

  const detail::ConnString cs_;
  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Idle> idle_;
  size_t total_ = 0;
  bool closed_ = false;
  std::thread checker_;
  std::once_flag close_once_;
};

}  // namespace platform::sql
