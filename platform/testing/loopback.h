// Test support: TCP ports of 127.0.0.1 that a client can try, for the roads
// where the server does not answer or is not there.
//
//   platform::testkit::LoopbackListener silent;  // connects, then nothing
//   Connect("127.0.0.1", silent.port());
//   int refused = platform::testkit::ClosedPort();  // connections refused
//
// Thread-safety: a LoopbackListener belongs to one owner; ClosedPort may be
// called from several threads at once.
#pragma once

namespace platform::testkit {

// A socket listening on 127.0.0.1, on a port the kernel picks. The kernel
// completes the handshake of clients that connect (a backlog of 16); nobody
// reads from them or answers, unless the owner accepts them on fd(). Closed
// when it goes. The socket is close-on-exec, so programs the test runs do
// not keep it open. Throws std::runtime_error when it cannot listen.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // The listening socket; -1 once closed.
  int fd() const { return fd_; }
  // Whether a client has connected and waits to be accepted.
  bool Connected() const;
  // Closes the socket now: later connections to the port are refused.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on: bound, then released, so
// connections to it are refused (unless another program takes it in the
// meantime, which the kernel's choice of ports makes unlikely).
int ClosedPort();

}  // namespace platform::testkit
