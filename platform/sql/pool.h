// A pool of PostgreSQL connections over libpq.
//
//   auto pool = ConnectionPool::New(Context::Background(), url);  // sends nothing
//   auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
//   Error err = pool.value()->Ping(ctx);   // opens the first connection
//   pool.value()->Close();
//
// Connections are opened on demand, never in advance, and there is no
// minimum nor maximum: a caller that finds no idle connection opens one. One
// background thread, from New to Close, looks every check_period at the idle
// connections and closes those idle for longer than max_idle or open for
// longer than max_lifetime; a connection that comes back older than
// max_lifetime is closed at once.
//
// Thread-safety: every method may be called from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sql/connstring.h"
#include "platform/sql/driver.h"
#include "platform/sql/idle.h"

namespace platform::sql {

class ConnectionPool {
 public:
  struct Options {
    // How often the background thread looks at the idle connections.
    // Default: 60 seconds.
    std::chrono::steady_clock::duration check_period = std::chrono::seconds(60);
    // An idle connection unused for longer is closed by that look.
    // Default: 30 minutes.
    std::chrono::steady_clock::duration max_idle = std::chrono::minutes(30);
    // A connection open for longer is closed by that look, or when it is
    // given back. Default: 1 hour.
    std::chrono::steady_clock::duration max_lifetime = std::chrono::hours(1);
  };

  struct Stats {
    size_t idle = 0;   // connections waiting in the pool
    size_t total = 0;  // idle ones and those handed out or being opened
  };

  // A pool on `url` (a postgres:// URL or a keyword/value string). Opens no
  // connection and sends nothing. Fails when the URL, completed from libpq's
  // environment variables and files, cannot be used:
  // "cannot parse `<url, password as xxxxx>`: <what> (<why>)"; and with the
  // Context's own error when `ctx` is already done. The pool keeps nothing
  // of `ctx`: each Ping is bounded by its own.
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

  Stats Stat() const EXCLUDES(mu_);

 private:
  ConnectionPool(detail::ConnString cs, Options options);
  Result<std::unique_ptr<DriverConn>> Acquire(const Context& ctx) EXCLUDES(mu_);
  void Release(std::unique_ptr<DriverConn> conn) EXCLUDES(mu_);
  void CheckLoop() EXCLUDES(mu_);

  const detail::ConnString cs_;
  const Options options_;
  mutable Mutex mu_;
  CondVar wake_;  // signalled on Close
  IdleConnections idle_ GUARDED_BY(mu_);
  size_t total_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  std::thread checker_;  // started by New, joined by Close
  std::once_flag close_once_;
};

}  // namespace platform::sql
