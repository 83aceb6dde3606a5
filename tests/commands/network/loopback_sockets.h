// Raw loopback sockets for the probe tests: a listener that accepts TCP but never answers,
// one whose full queue drops new connections, and a port nobody listens on.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdint>
#include <vector>

namespace cvtest {

inline int bound_socket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// The kernel completes the handshake for a listening socket nobody accepts on: connections
// succeed and then hear nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = bound_socket(&port_);
    ::listen(fd_, 64);
  }
  ~SilentListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A listener with a queue of one that is kept full: further SYNs are dropped, so a connect
// hangs until its own limit.
class DroppingListener {
 public:
  DroppingListener() {
    fd_ = bound_socket(&port_);
    ::listen(fd_, 0);
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(c, F_SETFL, O_NONBLOCK);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) break;  // this one hangs: the queue is full
    }
  }
  ~DroppingListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A port that was free a moment ago and has no listener.
inline uint16_t closed_port() {
  uint16_t port = 0;
  int fd = bound_socket(&port);
  ::close(fd);
  return port;
}

}  // namespace cvtest
