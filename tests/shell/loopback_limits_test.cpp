// The loopback transport's bounds on time and turns against clients that misbehave: bodies
// that come too slowly, a flood of connections without the token beside a page's kept-alive
// ones, many calls whose answers are large; and two points of HTTP/1.1.
#include <gtest/gtest.h>

#include "shell/loopback_peer.h"
#include "support/fixture_server.h"

namespace corvalith::shell {
namespace hostile {

TEST_F(LoopbackHostile, ABodyThatComesTooSlowlyIsClosedAndItsShareFreed) {
  LoopbackLimits limits;
  limits.call_bytes = 4u << 20;
  // Pauses alone would never end these bodies; only the rule of a body's own time does.
  limits.transport.idle_time = std::chrono::minutes(10);
  limits.transport.body_time = std::chrono::seconds(3);
  limits.transport.body_rate = 16u << 20;
  start(limits);
  // Sixteen bodies of 4 MiB that never come whole hold the whole allowance of the bodies.
  std::vector<std::unique_ptr<RawPeer>> drips;
  for (int i = 0; i < 16; ++i) {
    drips.push_back(std::make_unique<RawPeer>(port_));
    ASSERT_TRUE(drips.back()->send_all(head("POST", "/__ipc/get_settings", with_token(), 4u << 20) + "{"));
  }
  ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.body_bytes == 64u << 20; }));
  // Their time runs out: they are closed, their share is free again, and an ordinary call
  // beside them is answered.
  ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.connections == 0; }));
  for (auto& d : drips) EXPECT_TRUE(d->reads_end());
  EXPECT_EQ(server_->held().body_bytes, 0u);
  EXPECT_EQ(call("tests", "get_settings").first, 200);

  // A body that comes in its time is answered.
  RawPeer steady(port_);
  const std::string args = "{" + std::string((1u << 20) - 2, ' ') + "}";
  ASSERT_TRUE(steady.send_all(head("POST", "/__ipc/get_settings", with_token(), args.size()) + args));
  auto answer = steady.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(LoopbackHostile, ConnectionsWithoutTheTokenNeverPushOutOnesThatCarriedIt) {
  LoopbackLimits limits;
  limits.transport.waiting_connections = 8;
  limits.transport.kept_connections = 3;
  // No connection ends on its own while the test runs.
  limits.transport.head_time = std::chrono::minutes(10);
  start(limits);
  auto version_on = [&](RawPeer& p) {
    if (!p.send_all(head("POST", "/__ipc/plugin%3Aapp%7Cversion", with_token(), 2) + "{}")) return 0;
    auto a = p.read_answer();
    return a ? a->status : 0;
  };
  // A page's kept-alive connections, one more than their own bound: the oldest is closed.
  std::vector<std::unique_ptr<RawPeer>> page;
  for (int i = 0; i < 4; ++i) {
    page.push_back(std::make_unique<RawPeer>(port_));
    ASSERT_EQ(version_on(*page.back()), 200);
  }
  EXPECT_TRUE(page[0]->reads_end());

  // A flood of connections without the token: silent ones, and refused ones.
  const uint64_t before = server_->held().accepted;
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<RawPeer>(port_));
    if (i % 2) (void)flood.back()->send_all(head("POST", "/__ipc/get_settings", "Host: " + host() + "\r\n", 0));
  }
  ASSERT_TRUE(eventually_held([&](const loopback::Held& h) { return h.accepted >= before + 200; }));
  EXPECT_LE(server_->held().connections, 8u + 3u);
  for (size_t i = 1; i < page.size(); ++i) EXPECT_EQ(version_on(*page[i]), 200) << i;
}

// A stand-in for the maker's API whose answers wait until the test lets them go, counting how
// many requests it holds at once, for all callers and for each (the query's "c").
class HeldApi {
 public:
  HeldApi() {
    server_.handle("/api/large", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string caller = req.get_param_value("c");
      std::unique_lock lock(mu_);
      ++arrived_;
      max_ = std::max(max_, ++in_flight_);
      max_of_[caller] = std::max(max_of_[caller], ++in_flight_of_[caller]);
      cv_.wait(lock, [&] { return open_; });
      --in_flight_;
      --in_flight_of_[caller];
      res.set_content(R"({"caller":")" + caller + "\"}", "application/json");
    });
  }
  ~HeldApi() { open(); }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::string url(const std::string& caller, int i) const {
    return server_.url("/api/large?c=" + caller + "&i=" + std::to_string(i));
  }
  std::string base() const { return server_.base_url(); }
  size_t in_flight() const {
    std::lock_guard lock(mu_);
    return in_flight_;
  }
  size_t arrived() const {
    std::lock_guard lock(mu_);
    return arrived_;
  }
  size_t most() const {
    std::lock_guard lock(mu_);
    return max_;
  }
  size_t most_of(const std::string& caller) const {
    std::lock_guard lock(mu_);
    return max_of_.count(caller) ? max_of_.at(caller) : 0;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;                    // guarded by mu_
  size_t in_flight_ = 0, max_ = 0;       // guarded by mu_
  size_t arrived_ = 0;                   // guarded by mu_
  std::map<std::string, size_t> in_flight_of_, max_of_;  // guarded by mu_
  test::FixtureServer server_;           // last: its handlers end before the rest goes
};

TEST_F(LoopbackHostile, CallsWithLargeAnswersTakeTurnsPerCallerAndInAll) {
  HeldApi api;
  corvalith::testing::ScopedEnv base("CORVALITH_API_URL", api.base());
  start();
  // Relays, each on a connection of its own that ends with its answer (202).
  std::vector<std::unique_ptr<RawPeer>> calls;
  auto ask = [&](const std::string& caller, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string args = nlohmann::json{{"url", api.url(caller, i)}}.dump();
      calls.push_back(std::make_unique<RawPeer>(port_));
      ASSERT_TRUE(calls.back()->send_all(
          head("POST", "/__ipc/fetch_api", with_token() + "X-Corvalith-Client: " + caller + "\r\nConnection: close\r\n",
               args.size()) +
          args));
    }
  };
  auto settled = [&](size_t running, size_t waiting) {
    return corvalith::testing::eventually(
        [&] { return api.in_flight() == running && server_->held().connections == waiting; });
  };
  // One caller asks more than its own share: 16 run, 4 wait their turn, unanswered.
  ask("heavy", 20);
  ASSERT_TRUE(settled(16, 4)) << api.in_flight() << " at the API, " << server_->held().connections << " connections";
  // Four more callers, 56 calls: 64 run in all, 12 wait.
  for (const char* caller : {"c1", "c2", "c3", "c4"}) ask(caller, 14);
  ASSERT_TRUE(settled(64, 12)) << api.in_flight() << " at the API, " << server_->held().connections << " connections";
  const size_t total = calls.size();

  // Once the API answers, every call runs in its turn and is answered once.
  api.open();
  ASSERT_TRUE(eventually_held([&](const loopback::Held& h) { return h.answers_in == total; }));
  for (auto& c : calls) {
    auto a = c->read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 202);
  }
  EXPECT_EQ(api.arrived(), total);
  EXPECT_EQ(api.most(), 64u);
  EXPECT_EQ(api.most_of("heavy"), 16u);
  auto s = stream("heavy");
  std::map<uint64_t, json> got;
  ASSERT_TRUE(s->read_answers(got, [&] { return got.size() == 20; }));
  for (const auto& [id, result] : got) EXPECT_EQ(result, (json{{"ok", true}, {"value", {{"caller", "heavy"}}}})) << id;
}

// A file's or an address's bytes (up to 64 MiB of answer) take the turns of eight relays.
TEST_F(LoopbackHostile, BytesAnswersTakeTheTurnsOfEightRelays) {
  HeldApi api;
  corvalith::testing::ScopedEnv base("CORVALITH_API_URL", api.base());
  start();
  std::vector<std::unique_ptr<RawPeer>> calls;
  auto ask = [&](const std::string& caller, const std::string& cmd, int i) {
    const std::string args = nlohmann::json{{"url", api.url(caller, i)}}.dump();
    calls.push_back(std::make_unique<RawPeer>(port_));
    ASSERT_TRUE(calls.back()->send_all(
        head("POST", "/__ipc/" + cmd, with_token() + "X-Corvalith-Client: " + caller + "\r\nConnection: close\r\n",
             args.size()) +
        args));
  };
  auto settled = [&](size_t running, size_t waiting) {
    return corvalith::testing::eventually(
        [&] { return api.in_flight() == running && server_->held().connections == waiting; });
  };
  // Two of one caller's three take its 16 turns; its relay waits too, another caller's runs.
  for (int i = 0; i < 3; ++i) ask("pictures", "fetch_remote_bytes", i);
  ask("pictures", "fetch_api", 3);
  ask("page", "fetch_api", 0);
  ASSERT_TRUE(settled(3, 2)) << api.in_flight() << " at the API, " << server_->held().connections << " connections";
  EXPECT_EQ(api.most_of("pictures"), 2u);
  api.open();
  ASSERT_TRUE(eventually_held([&](const loopback::Held& h) { return h.answers_in == calls.size(); }));
  EXPECT_EQ(api.arrived(), calls.size());
}

TEST_F(LoopbackHostile, OneEmptyLineBeforeARequestIsPassedOver) {
  start();
  const std::string version = head("POST", "/__ipc/plugin%3Aapp%7Cversion", with_token(), 2) + "{}";
  struct Case {
    const char* name;
    std::string sent;
    std::vector<int> statuses;
  } cases[] = {
      {"before the first request", "\r\n" + version, {200}},
      {"after a body, as some clients send it", version + "\r\n" + version, {200, 200}},
      {"two empty lines", "\r\n\r\n" + version, {400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(port_);
    ASSERT_TRUE(peer.send_all(c.sent));
    for (int status : c.statuses) {
      auto a = peer.read_answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, status) << a->body;
    }
  }
}

TEST_F(LoopbackHostile, OnlyAnHttp11RequestIsAskedToSendItsBody) {
  start();
  for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    RawPeer peer(port_);
    ASSERT_TRUE(peer.send_all("POST /__ipc/plugin%3Aapp%7Cversion " + version + "\r\n" + with_token() +
                              "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    // The body goes once the server has taken the head (and answered it, if it does).
    ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.body_bytes == 2; }));
    ASSERT_TRUE(peer.send_all("{}"));
    auto a = peer.read_answer();
    ASSERT_TRUE(a);
    if (version == "HTTP/1.1") {
      EXPECT_EQ(a->status, 100);
      a = peer.read_answer();
      ASSERT_TRUE(a);
    }
    EXPECT_EQ(a->status, 200) << a->body;
  }
}

}  // namespace hostile
}  // namespace corvalith::shell
