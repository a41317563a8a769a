// Shared by the process tests of the api binary.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/process.h"

namespace ambrel::apitest {

inline const std::string kApi = AMBREL_API_BINARY;

// A socket bound to a free loopback port; listening when asked, otherwise
// the port is closed again at once (so connections to it are refused).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen_forever) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listen_forever) {
      listen(fd_, 16);  // the kernel completes the handshake; nothing ever answers
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

inline std::map<std::string, std::string> Settings(const std::string& port,
                                                   const std::string& app_env) {
  std::map<std::string, std::string> env = {{"DB_USERNAME", "ambrel_user"},
                                            {"DB_PASSWORD", "s3cretPW"},
                                            {"DB_NAME", "ambrel_db"},
                                            {"DB_PORT", port},
                                            {"DB_HOST", "127.0.0.1"}};
  if (!app_env.empty()) env["APP_ENV"] = app_env;
  return env;
}

using platform::testkit::Lines;

inline platform::testkit::RunResult RunApi(const std::map<std::string, std::string>& env,
                                           const platform::testkit::TempDir& dir) {
  return platform::testkit::RunProgram(kApi, {}, env, dir.path(), std::chrono::seconds(30));
}

}  // namespace ambrel::apitest
