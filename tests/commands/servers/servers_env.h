// What the server ping and service-record tests run against: Debian's dnsmasq serving SRV
// records on loopback, UDP responders made here for the answers no real server sends, raw
// TCP servers for hostile status answers, and minecraft-protocol's status servers (node).
// Nothing here sends a packet off this machine: every resolver the code may ask is pointed
// at loopback by ServersEnv.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith::test::servers {

using Bytes = std::vector<uint8_t>;

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

inline uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A UDP port on loopback that was free a moment ago.
inline uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  auto a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const uint16_t port = local_port(fd);
  ::close(fd);
  return port;
}

// A name server made here: each query goes to `answer`, whose datagrams (none, one or
// several) are sent back to the asker.
class UdpResponder {
 public:
  using Answer = std::function<std::vector<Bytes>(const Bytes& query)>;
  explicit UdpResponder(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port_ = local_port(fd_);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int queries() const { return queries_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      ++queries_;
      for (const auto& d : answer_(Bytes(buf, buf + n)))
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Answer answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// ---- DNS messages for the responders ----

// A name in DNS form: its labels and the closing zero.
inline Bytes dns_name(const std::string& dotted) {
  Bytes out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<long>(start),
               dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// One answer record owned by the question's name (a pointer to offset 12), with `data`.
inline Bytes answer_record(uint16_t type, const Bytes& data) {
  Bytes a = {0xC0, 0x0C};
  put16(a, type);
  put16(a, 1);
  a.insert(a.end(), {0, 0, 0, 60});
  put16(a, static_cast<uint16_t>(data.size()));
  a.insert(a.end(), data.begin(), data.end());
  return a;
}

// SRV data: priority 0, weight 5, the port, then the target's bytes as given.
inline Bytes srv_data(uint16_t port, const Bytes& target) {
  Bytes d = {0, 0, 0, 5};
  put16(d, port);
  d.insert(d.end(), target.begin(), target.end());
  return d;
}

// The answer to `query`: its id and question, the flags, then `answers` (ancount records).
inline Bytes reply_to(const Bytes& query, uint16_t flags, uint16_t ancount, const Bytes& answers) {
  Bytes r(query.begin(), query.begin() + 2);
  put16(r, flags);
  put16(r, 1);
  put16(r, ancount);
  put16(r, 0);
  put16(r, 0);
  r.insert(r.end(), query.begin() + 12, query.end());
  r.insert(r.end(), answers.begin(), answers.end());
  return r;
}

inline constexpr uint16_t kAnswerFlags = 0x8180;  // response, recursion desired and available

// ---- dnsmasq ----

// Debian's dnsmasq on 127.0.0.1 with the given --srv-host records and nothing else: no
// upstream, no hosts file, so every other name gets a refusal at once.
class Dnsmasq {
 public:
  explicit Dnsmasq(const std::vector<std::string>& srv_hosts) {
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
      port_ = free_udp_port();
      platform::SpawnRequest r;
      r.program = "/usr/sbin/dnsmasq";
      r.args = {"--keep-in-foreground",
                "--port=" + std::to_string(port_),
                "--listen-address=127.0.0.1",
                "--bind-interfaces",
                "--no-resolv",
                "--no-hosts",
                "--conf-file=/dev/null",
                "--pid-file=",
                "--user=root",
                "--log-facility=/dev/null"};
      for (const auto& s : srv_hosts) r.args.push_back("--srv-host=" + s);
      auto started = platform::spawn(r);
      if (auto* c = std::get_if<std::unique_ptr<platform::Child>>(&started)) {
        auto child = std::move(*c);
        // Another test may take the free port first: then dnsmasq exits and we try again.
        if (wait_listening() && settled(*child)) child_ = std::move(child);
        else (void)child->kill(), child->wait();
      }
    }
  }
  ~Dnsmasq() {
    if (child_) {
      (void)child_->kill();
      child_->wait();
    }
  }
  bool running() const { return child_ != nullptr; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Still running a moment after the port was taken, so the port is dnsmasq's own.
  static bool settled(platform::Child& child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return !child.try_wait().has_value();
  }
  // Up when the port can no longer be bound.
  bool wait_listening() {
    return testing::eventually(
        [this] {
          int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
          auto a = loopback(port_);
          const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
          ::close(fd);
          return taken;
        },
        std::chrono::seconds(60));
  }

  uint16_t port_ = 0;
  std::unique_ptr<platform::Child> child_;
};

// ---- raw TCP servers ----

// Accepts on 127.0.0.1 and hands each connection to `serve` on its own thread; the
// connection is closed when `serve` returns. `serve` should return once `stopping()`.
class RawTcpServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  explicit RawTcpServer(Serve serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    port_ = local_port(fd_);
    thread_ = std::thread([this] { run(); });
  }
  ~RawTcpServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : served_) t.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

  // Writes all of `bytes`; false when the peer has gone.
  static bool send_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Waits until the peer closes or the server stops.
  static void wait_close(int fd, const std::atomic<bool>& stopping) {
    char buf[256];
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      served_.emplace_back([this, c] {
        serve_(c, stop_);
        ::close(c);
      });
    }
  }

  Serve serve_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> served_;  // touched by the accept thread only, until it is joined
};

// ---- minecraft-protocol's status servers ----

// One node process serving every server in `servers_json` (see status_server.js).
class StatusServers {
 public:
  explicit StatusServers(const std::string& servers_json) {
    report_ = dir_.path() / "report.txt";
    platform::SpawnRequest r;
    r.program = "node";
    r.args = {(std::filesystem::path(CORVALITH_TEST_DATA_DIR) / ".." / "minecraft_server" /
               "status_server.js")
                  .string(),
              servers_json, report_.string()};
    auto started = platform::spawn(r);
    if (auto* c = std::get_if<std::unique_ptr<platform::Child>>(&started)) child_ = std::move(*c);
  }
  ~StatusServers() {
    if (child_ && !ended()) {
      (void)child_->kill();
      child_->wait();
    }
  }
  // The port of a server by name, once it listens (0 when it never did). Every server shares
  // one bound from the start, and a node that ended stops the wait at once.
  uint16_t port(const std::string& name) {
    uint16_t found = 0;
    testing::eventually(
        [&] {
          for (const auto& line : lines())
            if (line.rfind("port " + name + " ", 0) == 0)
              found = static_cast<uint16_t>(std::stoi(line.substr(6 + name.size())));
          return found != 0 || !child_ || ended() || std::chrono::steady_clock::now() >= deadline_;
        },
        std::chrono::seconds(150));
    return found;
  }
  // The handshakes the servers have seen, one JSON text each.
  std::vector<std::string> handshakes() {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (!line.empty() && line[0] == '{') out.push_back(line);
    return out;
  }

 private:
  bool ended() {
    if (!exit_) exit_ = child_->try_wait();
    return exit_.has_value();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = testing::read_file(report_), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  testing::TempDir dir_;
  std::filesystem::path report_;
  std::unique_ptr<platform::Child> child_;
  std::optional<int> exit_;
  // Loading minecraft-protocol takes node seconds on a loaded machine.
  const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(120);
};

// Points every resolver the look-up may ask at loopback: no system name server list, and
// the two public resolvers replaced by the given addresses (by default a responder that
// refuses every query at once, so look-ups end quickly with no record).
class ServersEnv {
 public:
  explicit ServersEnv(std::optional<std::string> first = std::nullopt,
                      std::optional<std::string> second = std::nullopt)
      : refuser_([](const Bytes& q) { return std::vector<Bytes>{reply_to(q, 0x8185, 0, {})}; }),
        conf_("CORVALITH_RESOLV_CONF", (dir_.path() / "no-resolv.conf").string()),
        first_("CORVALITH_SRV_RESOLVER_1", "udp://" + first.value_or(refuser_.address())),
        second_("CORVALITH_SRV_RESOLVER_2", "udp://" + second.value_or(refuser_.address())) {}

 private:
  testing::TempDir dir_;
  UdpResponder refuser_;
  testing::ScopedEnv conf_, first_, second_;
};

}  // namespace corvalith::test::servers
