// Calls that wait on a server that never answers, or answers a byte a second, leave the pools
// their strength: a call that can answer at once still does while sixteen of them wait.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bindings.h"
#include "commands/downloader/seams.h"
#include "lib/dispatcher.h"
#include "test_env.h"

namespace corvalith::lib {
namespace {

// Takes every connection on 127.0.0.1 and never answers it, or sends `prefix` and then one
// more `filler` byte each second, a head or packet that never ends.
class UnansweringServer {
 public:
  explicit UnansweringServer(bool drip, std::string prefix = {}, char filler = 'a')
      : drip_(drip), prefix_(std::move(prefix)), filler_(filler) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 128), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::pipe(wake_), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~UnansweringServer() { close_all(); }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

  // Resets every connection and stops listening: the waiting calls end at once.
  void close_all() {
    if (!thread_.joinable()) return;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (const auto& c : connections_) {
      linger reset{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(c.fd);
    }
    connections_.clear();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  struct Connection {
    int fd;
    size_t sent = 0;
  };

  void serve() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The drip's pace is the server's behaviour under test, not a guess at the machine.
      const int ready = ::poll(p, 2, drip_ ? 1000 : -1);
      if (ready < 0) continue;
      if (p[1].revents) return;
      if (p[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          connections_.push_back({fd});
          std::lock_guard lock(mu_);
          ++accepted_;
        }
        continue;
      }
      if (!drip_) continue;
      for (auto& c : connections_) {
        const char byte = c.sent < prefix_.size() ? prefix_[c.sent] : filler_;
        if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
      }
    }
  }

  const bool drip_;
  const std::string prefix_;
  const char filler_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::vector<Connection> connections_;  // the server thread's until close_all joins it
  mutable std::mutex mu_;
  size_t accepted_ = 0;  // guarded by mu_
};

struct Answers {
  std::atomic<size_t> count{0};
};

void dispatch_counted(const std::string& name, const std::string& payload, std::shared_ptr<Answers> answers) {
  Call c;
  c.name = name;
  c.payload = payload;
  c.respond = [answers](bool, std::string) { ++answers->count; };
  ASSERT_TRUE(dispatch(std::move(c), app::registry()));
}

struct WaitingCase {
  const char* what;
  bool drip;
  std::string prefix;                // what a dripping server sends first
  std::vector<const char*> services;  // pointed at the server
  std::string command;
  std::string payload;                // "{port}" stands for the server's port
  std::string quick_command;          // answers without the network
  std::string quick_payload;
};

std::string with_port(std::string text, int port) {
  const std::string mark = "{port}";
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), std::to_string(port));
  return text;
}

TEST(NetworkWaits, AQuickCallAnswersWhileSixteenCallsWaitOnAServer) {
  testing::TempDir home;
  testing::ScopedEnv h("HOME", home.path().string()), data("XDG_DATA_HOME", (home.path() / "data").string());
  // The ping's service-record look-up asks nobody outside: no name server answers here.
  testing::write_file(home.path() / "resolv.conf", "");
  testing::ScopedEnv resolv("CORVALITH_RESOLV_CONF", (home.path() / "resolv.conf").string()),
      srv1("CORVALITH_SRV_RESOLVER_1", "udp://127.0.0.1:1"), srv2("CORVALITH_SRV_RESOLVER_2", "udp://127.0.0.1:1");
  // Every service on a closed loopback port unless a case points it at its server: nothing
  // leaves the machine, also once a case's server has gone.
  testing::ScopedEnv api("CORVALITH_API_URL", "http://127.0.0.1:9"),
      metadata("CORVALITH_METADATA_URL", "http://127.0.0.1:9"),
      fallback("CORVALITH_METADATA_FALLBACK_URL", "http://127.0.0.1:9"),
      modrinth("CORVALITH_MODRINTH_API_URL", "http://127.0.0.1:9"),
      resolver("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:9");
  commands::downloader::set_download_retry_clock(net::RetryClock{0.0, {}});

  const std::string http_head = "HTTP/1.1 200 OK\r\nX-Slow: ";
  // A status packet of 1,000,000 bytes announced, then its body a byte a second.
  const std::string long_packet = "\xC0\x84\x3D";
  const std::string fabric_status = "get_fabric_status", no_profile = R"({"profileId":"no-such-profile"})";
  const std::vector<WaitingCase> cases = {
      {"fetch_api, silent", false, "", {"CORVALITH_API_URL"}, "fetch_api",
       R"({"url":"http://127.0.0.1:{port}/api/partners"})", fabric_status, no_profile},
      {"fetch_api, a byte a second", true, http_head, {"CORVALITH_API_URL"}, "fetch_api",
       R"({"url":"http://127.0.0.1:{port}/api/partners"})", fabric_status, no_profile},
      {"get_version_manifest, silent", false, "", {"CORVALITH_METADATA_URL", "CORVALITH_METADATA_FALLBACK_URL"},
       "get_version_manifest", "{}", fabric_status, no_profile},
      {"search_modrinth_mods, a byte a second", true, http_head, {"CORVALITH_MODRINTH_API_URL"},
       "search_modrinth_mods", R"({"query":"sodium","minecraftVersion":"1.21.1"})", fabric_status, no_profile},
      // The ping runs on the blocking pool, which also runs the accounts' serial lane.
      {"ping_minecraft_server, silent", false, "", {}, "ping_minecraft_server",
       R"({"host":"127.0.0.1","port":{port}})", "get_accounts", "{}"},
      {"ping_minecraft_server, a byte a second", true, long_packet, {}, "ping_minecraft_server",
       R"({"host":"127.0.0.1","port":{port}})", "get_accounts", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnansweringServer server(c.drip, c.prefix);
    std::vector<std::unique_ptr<testing::ScopedEnv>> services;
    for (const char* name : c.services)
      services.push_back(std::make_unique<testing::ScopedEnv>(name, server.base_url()));

    auto waiting = std::make_shared<Answers>();
    for (int i = 0; i < 16; ++i) dispatch_counted(c.command, with_port(c.payload, server.port()), waiting);
    // Each call has its connection: all sixteen wait on the server (with its pool's threads
    // held by the first of them, the others would not even start).
    ASSERT_TRUE(testing::eventually([&] { return server.accepted() >= 16; })) << server.accepted();

    // The quick call goes in behind the sixteen: it answers before any of them.
    auto waiting_when_answered = std::make_shared<std::promise<size_t>>();
    Call quick;
    quick.name = c.quick_command;
    quick.payload = c.quick_payload;
    quick.respond = [waiting, waiting_when_answered](bool, std::string) {
      waiting_when_answered->set_value(waiting->count.load());
    };
    ASSERT_TRUE(dispatch(std::move(quick), app::registry()));
    auto answered = waiting_when_answered->get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(answered.get(), 0u) << "the quick call answered only after waiting calls ended";

    server.close_all();
    EXPECT_TRUE(testing::eventually([&] { return waiting->count == 16; }, std::chrono::seconds(120)));
  }
  commands::downloader::set_download_retry_clock({});
}

}  // namespace
}  // namespace corvalith::lib
