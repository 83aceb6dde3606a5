// A stand-in for the local Discord client: a Unix socket server that speaks the IPC framing
// (32-bit little-endian opcode and length, then JSON), answers the handshake with a READY
// dispatch and each command with a reply carrying its nonce, answers pings, and records
// every frame it receives. Faults can be switched on: hold handshakes until released,
// refuse them, drop the connection on the next SET_ACTIVITY, or answer the next one with a
// ping far larger than a socket buffer and never read again.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace corvalith::test::discord {

class FakeDiscord {
 public:
  struct Frame {
    int connection;  // 0 for the first connection accepted, and so on
    uint32_t op;
    nlohmann::json body;
  };

  explicit FakeDiscord(const std::filesystem::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeDiscord() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      hold_ = false;
    }
    cv_.notify_all();
    accept_thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }

  void hold_handshakes(bool on) {
    {
      std::lock_guard lock(mu_);
      hold_ = on;
    }
    cv_.notify_all();
  }
  void refuse_handshakes(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
  }
  void drop_on_next_activity() {
    std::lock_guard lock(mu_);
    drop_next_ = true;
  }
  void stop_reading_on_next_activity() {
    std::lock_guard lock(mu_);
    stall_next_ = true;
  }

  std::vector<Frame> frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // The frames other than pings, in arrival order.
  std::vector<Frame> wait_frames(size_t n) {
    testing::eventually([&] { return without_pings().size() >= n; }, std::chrono::seconds(30));
    return without_pings();
  }
  int connections() {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  std::vector<Frame> without_pings() {
    std::vector<Frame> out;
    for (auto& f : frames())
      if (f.op != 3 && f.op != 4) out.push_back(std::move(f));
    return out;
  }

  void accept_loop() {
    while (!stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int id;
      {
        std::lock_guard lock(mu_);
        id = accepted_++;
      }
      connections_.emplace_back([this, c, id] {
        serve(c, id);
        ::close(c);
      });
    }
  }

  bool stopping() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  bool read_exact(int fd, std::string& out, size_t n) {
    out.assign(n, '\0');
    size_t have = 0;
    while (have < n) {
      if (stopping()) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd, out.data() + have, n - have, 0);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }

  static uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  }

  static void send_frame(int fd, uint32_t op, const nlohmann::json& body) {
    const std::string text = body.dump();
    std::string frame;
    for (uint32_t v : {op, static_cast<uint32_t>(text.size())})
      for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    frame += text;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  void serve(int fd, int id) {
    std::string header, body;
    while (read_exact(fd, header, 8)) {
      const uint32_t op = le32(header, 0), length = le32(header, 4);
      if (length > (1u << 20) || !read_exact(fd, body, length)) return;
      nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
      bool refuse = false, drop = false, stall = false;
      {
        std::unique_lock lock(mu_);
        frames_.push_back({id, op, parsed});
        if (op == 0) {
          cv_.wait(lock, [this] { return !hold_ || stop_; });
          refuse = refuse_;
        }
        if (op == 1 && parsed.value("cmd", "") == "SET_ACTIVITY" && drop_next_) {
          drop_next_ = false;
          drop = true;
        }
        if (op == 1 && parsed.value("cmd", "") == "SET_ACTIVITY" && stall_next_) {
          stall_next_ = false;
          stall = true;
        }
      }
      if (drop) return;
      if (stall) {
        // The pong that answers it cannot fit the socket's buffer while nobody reads.
        send_frame(fd, 3, {{"pad", std::string(900 * 1024, 'p')}});
        while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      }
      switch (op) {
        case 0:
          if (refuse) {
            send_frame(fd, 2, {{"code", 4000}, {"message", "Invalid Client ID"}});
            return;
          }
          send_frame(
              fd, 1,
              {{"cmd", "DISPATCH"},
               {"data",
                {{"v", 1},
                 {"config", {{"api_endpoint", "//discord.test/api"}, {"environment", "test"}}},
                 {"user", {{"id", "1"}, {"username", "tester"}, {"discriminator", "0"}}}}},
               {"evt", "READY"},
               {"nonce", nullptr}});
          break;
        case 1: {
          nlohmann::json data = parsed.contains("args") && parsed["args"].contains("activity")
                                    ? parsed["args"]["activity"]
                                    : nlohmann::json();
          send_frame(fd, 1,
                     {{"cmd", parsed.value("cmd", "")},
                      {"data", data},
                      {"evt", nullptr},
                      {"nonce", parsed.value("nonce", "")}});
          break;
        }
        case 2:
          return;
        case 3:
          send_frame(fd, 4, parsed);
          break;
        default:
          break;
      }
    }
  }

  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;                                              // guarded by mu_
  int accepted_ = 0;                                                       // guarded by mu_
  bool stop_ = false, hold_ = false, refuse_ = false, drop_next_ = false, stall_next_ = false;  // guarded by mu_
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // touched by the accept thread until it is joined
};

}  // namespace corvalith::test::discord
