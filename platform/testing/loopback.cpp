#include "platform/testing/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace platform::testkit {
namespace {

// A TCP socket bound to a free port of 127.0.0.1, listening when asked; its
// port in *port. Throws when the system refuses.
int BoundSocket(bool listening, int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      (listening && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw std::runtime_error(std::string("cannot bind a socket on 127.0.0.1: ") + strerror(err));
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener() { fd_ = BoundSocket(true, &port_); }

LoopbackListener::~LoopbackListener() { Close(); }

bool LoopbackListener::Connected() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void LoopbackListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int ClosedPort() {
  int port = 0;
  close(BoundSocket(false, &port));
  return port;
}

}  // namespace platform::testkit
