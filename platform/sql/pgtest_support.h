// Helpers shared by the integration tests of the pool and the handle.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/testing/pgtest.h"

namespace platform::sql::testsupport {

using platform::testkit::PgServer;

// A listening socket on 127.0.0.1 that the kernel accepts connections on
// but nobody ever reads from or answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // Whether a client has connected (the connection waits to be accepted).
  bool Connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on (bound, then released).
inline int ClosedPort() {
  int port;
  {
    SilentListener l;
    port = l.port();
  }
  return port;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The number of sessions other than the asking one with this
// application_name.
inline int Sessions(const PgServer& pg, const std::string& app) {
  auto v = platform::testkit::QueryScalar(
      pg, pg.database,
      "select count(*) from pg_stat_activity where pid <> pg_backend_pid() and "
      "application_name = " + platform::testkit::QuoteLiteral(app));
  return v ? std::stoi(*v) : -1;
}

// Waits (up to five seconds) for the server to show `want` such sessions;
// backends end a moment after their client has gone.
inline int AwaitSessions(const PgServer& pg, const std::string& app, int want) {
  int n = Sessions(pg, app);
  for (int i = 0; i < 250 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = Sessions(pg, app);
  }
  return n;
}

inline std::string UrlWithPassword(const PgServer& pg, const std::string& password, int port) {
  return "postgres://" + pg.user + ":" + password + "@" + pg.host + ":" + std::to_string(port) +
         "/" + pg.database + "?sslmode=disable";
}

}  // namespace platform::sql::testsupport
