// Test helpers for the loopback transport against clients that misbehave: a raw socket that
// writes HTTP by hand, file dialogs the test answers, and a fixture serving the real transport.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/bindings.h"
#include "commands/files/files.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/platform.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/loopback.h"
#include "test_env.h"

namespace corvalith::shell {
namespace hostile {

using nlohmann::json;

constexpr int kDeadlineSeconds = 60;

// A client that writes HTTP by hand on a plain socket. Every read and write gives up after
// the deadline, so that a fault shows as a failure and not as a hang.
class RawPeer {
 public:
  // Without `wait`, the connection is asked for and not waited for (and the peer only holds it).
  explicit RawPeer(int port, bool wait = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
    timeval limit{kDeadlineSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }

  // False once the connection fails.
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Sends up to `total` bytes of filler; answers how many went out before the connection failed.
  uint64_t send_filler(uint64_t total) {
    const std::string chunk(1u << 20, 'x');
    uint64_t sent = 0;
    while (sent < total) {
      const ssize_t n = ::send(fd_, chunk.data(), std::min<uint64_t>(chunk.size(), total - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<uint64_t>(n);
    }
    return sent;
  }

  struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  // One answer with a Content-Length body; nullopt when none came whole.
  std::optional<Answer> read_answer() {
    start_deadline();
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Answer a;
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    a.status = std::atoi(head.substr(9, 3).c_str());
    for (size_t at = head.find("\r\n"); at != std::string::npos;) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      at = next;
    }
    const size_t length = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }

  // Whether the server ends the connection (an end or a reset) before the deadline, with
  // nothing more coming before it.
  bool reads_end() {
    start_deadline();
    return buffer_.empty() && !fill() && ended_;
  }

  // Reads until the server ends the connection; everything that came. ended() tells whether
  // the end came (rather than the deadline).
  std::string read_to_end() {
    start_deadline();
    while (fill()) {
    }
    return std::exchange(buffer_, {});
  }
  bool ended() const { return ended_; }

  // Reads what comes until `done` holds for what came so far; false at the deadline or the end.
  template <class Pred>
  bool read_until(Pred done) {
    start_deadline();
    while (!done(buffer_))
      if (!fill()) return false;
    return true;
  }

  // Reads an event stream's answers into `into` (by number) until `enough` holds; false at
  // the deadline or the end. A block cut short by the end is left out.
  bool read_answers(std::map<uint64_t, json>& into, const std::function<bool()>& enough) {
    start_deadline();
    for (;;) {
      if (!past_head_) {
        const size_t body = buffer_.find("\r\n\r\n");
        if (body != std::string::npos) {
          buffer_.erase(0, body + 4);
          past_head_ = true;
        }
      }
      size_t at = 0;
      for (size_t end; past_head_ && (end = buffer_.find("\n\n", at)) != std::string::npos; at = end + 2) {
        const std::string_view block(buffer_.data() + at, end - at);
        const size_t data = block.find("data: ");
        if (data == std::string_view::npos) continue;
        // The product's parser: the tests are built without optimisation, and parsing a few
        // dozen MiB of answers with the header-only one took longer than the read's deadline.
        auto parsed = parse_json(block.substr(data + 6, block.find('\n', data) - data - 6));
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        if (!parsed.ok()) continue;
        const json msg = json(*parsed);
        if (!msg.contains("answer")) continue;
        const uint64_t id = msg["answer"].get<uint64_t>();
        EXPECT_FALSE(into.count(id)) << "answer " << id << " came twice";
        into[id] = msg["result"];
      }
      buffer_.erase(0, at);
      if (enough()) return true;
      if (!fill()) return false;
    }
  }

 private:
  void start_deadline() { deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds); }
  // Reads what comes before the deadline of the read under way.
  bool fill() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) ended_ = true;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  bool past_head_ = false;
  std::string buffer_;
  std::chrono::steady_clock::time_point deadline_;
};

// File dialogs that answer as the test says: at once with `path`, or once released.
class Dialogs {
 public:
  explicit Dialogs(std::string path, bool held = false) : path_(std::move(path)), held_(held) {
    commands::files::set_file_dialog([this](const commands::files::FileDialogRequest&) -> std::optional<std::string> {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !held_; });
      return path_;
    });
  }
  ~Dialogs() {
    release();
    commands::files::set_file_dialog(nullptr);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_;  // guarded by mu_
};

class LoopbackHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    install_event_delivery();
    context_.config = builtin_config();
    context_.assets = &embedded_table();
    context_.commands = &app::registry();
  }
  void TearDown() override {
    if (server_) server_->stop();
    events::set_delivery(nullptr);
  }
  void start(LoopbackLimits limits = {}) {
    server_ = std::make_unique<LoopbackServer>(context_);
    auto port = server_->start(0, "", limits);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string head(const std::string& method, const std::string& target, const std::string& headers,
                   uint64_t length) const {
    return fmt::format("{} {} HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n", method, target, headers, length);
  }
  std::string with_token() const { return "Host: " + host() + "\r\nX-Corvalith-Token: " + server_->token() + "\r\n"; }

  // One call as the page makes it; its status and body.
  std::pair<int, json> call(const std::string& client, const std::string& cmd, const std::string& args = "{}") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(kDeadlineSeconds, 0);
    auto r = c.Post(("/__ipc/" + cmd).c_str(), {{"X-Corvalith-Token", server_->token()}, {"X-Corvalith-Client", client}},
                    args, "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body)};
  }
  // A call whose answer waits (202): its number.
  uint64_t pending_call(const std::string& client, const std::string& cmd, const std::string& args) {
    auto [status, body] = call(client, cmd, args);
    EXPECT_EQ(status, 202) << body;
    return status == 202 ? body["pending"].get<uint64_t>() : 0;
  }
  // Opens caller `client`'s event stream on a raw socket, with `headers` added.
  std::unique_ptr<RawPeer> stream(const std::string& client, const std::string& headers = "") {
    auto peer = std::make_unique<RawPeer>(port_);
    EXPECT_TRUE(peer->send_all(fmt::format("GET /__events?token={}&client={} HTTP/1.1\r\nHost: {}\r\n{}\r\n",
                                           server_->token(), client, host(), headers)));
    return peer;
  }
  bool eventually_held(std::function<bool(const loopback::Held&)> done) {
    return corvalith::testing::eventually([&] { return done(server_->held()); });
  }

  Context context_;
  std::unique_ptr<LoopbackServer> server_;
  int port_ = 0;
};

}  // namespace hostile
}  // namespace corvalith::shell
