// The loopback transport's door against clients that misbehave: requests without the token
// or for another host, bodies past their bound, connections that send nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "shell/loopback_peer.h"

namespace corvalith::shell {
namespace hostile {

TEST_F(LoopbackHostile, ARefusedRequestIsAnsweredAndClosedBeforeItsBodyIsRead) {
  start();
  const uint64_t body = 256u << 20;
  const std::string own = "Host: " + host() + "\r\n";
  struct Case {
    const char* name;
    std::string method, target, headers;
  } cases[] = {
      {"no token, the call envelope", "POST", "/__bridge/invoke", own},
      {"no token, a call", "POST", "/__ipc/get_settings", own},
      {"no token, a page", "POST", "/index.html", own},
      {"the token in the query of a call", "POST", "/__ipc/get_settings?token=" + server_->token(),
       own + "Content-Type: text/plain\r\n"},
      {"another host", "POST", "/__ipc/get_settings",
       "Host: rebound.example:" + std::to_string(port_) + "\r\nX-Corvalith-Token: " + server_->token() + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The client waits for the answer before it sends the body: it gets the refusal and the end.
      RawPeer peer(port_);
      ASSERT_TRUE(peer.send_all(head(c.method, c.target, c.headers, body)));
      auto answer = peer.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 403);
      EXPECT_EQ(answer->headers["connection"], "close");
      EXPECT_EQ(json::parse(answer->body), json::parse(R"({"ok":false,"error":"forbidden"})"));
      EXPECT_TRUE(peer.reads_end());
    }
    {
      // A client that sends it all at once finds the connection gone long before the end.
      RawPeer peer(port_);
      ASSERT_TRUE(peer.send_all(head(c.method, c.target, c.headers, body)));
      EXPECT_LT(peer.send_filler(body), 64u << 20);
    }
  }
  EXPECT_EQ(call("tests", "get_settings").first, 200);
}

TEST_F(LoopbackHostile, ABodyPastItsRoutesBoundIsRefusedUnread) {
  start();
  const uint64_t call_bytes = LoopbackLimits{}.call_bytes;
  struct Case {
    const char* name;
    std::string method, target;
    uint64_t length;
  } cases[] = {
      {"a call one byte too long", "POST", "/__ipc/get_settings", call_bytes + 1},
      {"a 256 MiB envelope", "POST", "/__bridge/invoke", 256u << 20},
      {"a page asked with a body", "GET", "/index.html", 1},
      {"an event stream asked with a body", "GET", "/__events?client=x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(port_);
    ASSERT_TRUE(peer.send_all(head(c.method, c.target, with_token(), c.length)));
    auto answer = peer.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(json::parse(answer->body)["error"], "413 Payload Too Large");
    EXPECT_TRUE(peer.reads_end());
  }
  // A call as long as the bound passes.
  RawPeer peer(port_);
  const std::string args = "{" + std::string(call_bytes - 2, ' ') + "}";
  ASSERT_TRUE(peer.send_all(head("POST", "/__ipc/get_settings", with_token(), args.size()) + args));
  auto answer = peer.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body)["ok"], true) << answer->body;
}

TEST_F(LoopbackHostile, BodiesBeingReceivedAreBoundedTogether) {
  LoopbackLimits limits;
  limits.call_bytes = 1u << 20;
  limits.transport.bodies_bytes = 2u << 20;
  start(limits);
  // Two bodies that never come whole hold the allowance; a third is refused before it is read.
  auto first = std::make_unique<RawPeer>(port_);
  RawPeer second(port_);
  ASSERT_TRUE(first->send_all(head("POST", "/__ipc/get_settings", with_token(), 1u << 20) + "{"));
  ASSERT_TRUE(second.send_all(head("POST", "/__ipc/get_settings", with_token(), 1u << 20) + "{"));
  ASSERT_TRUE(eventually_held([](const loopback::Held& h) { return h.connections == 2; }));
  const std::string args = "{" + std::string((1u << 20) - 2, ' ') + "}";
  // The body goes only once the server asks for it.
  auto status_of = [&] {
    RawPeer third(port_);
    (void)third.send_all(head("POST", "/__ipc/get_settings", with_token() + "Expect: 100-continue\r\n", args.size()));
    auto answer = third.read_answer();
    if (answer && answer->status == 100 && third.send_all(args)) answer = third.read_answer();
    return answer ? answer->status : 0;
  };
  EXPECT_EQ(status_of(), 503);
  EXPECT_EQ(call("tests", "get_settings", "").first, 200);
  // A body given up gives its share back.
  first.reset();
  EXPECT_TRUE(corvalith::testing::eventually([&] { return status_of() == 200; }));
}

TEST_F(LoopbackHostile, IdleAndHalfWrittenConnectionsDoNotHoldBackACall) {
  start();
  // The test holds every client end; the server holds at most its bound of them.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t wanted = std::min<rlim_t>(files.rlim_max, 8192);
  if (files.rlim_cur < wanted) {
    files.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const size_t room = files.rlim_cur > 600 ? files.rlim_cur - 600 : 0;
  const size_t half_written = std::min<size_t>(1000, room / 4), idle = std::min<size_t>(3000, room - half_written);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (size_t i = 0; i < half_written; ++i) {
    peers.push_back(std::make_unique<RawPeer>(port_));
    (void)peers.back()->send_all("POST /__ipc/get_settings HTTP/1.1\r\nHost: " + host() + "\r\nContent-");
  }
  for (size_t i = 0; i < idle; ++i) peers.push_back(std::make_unique<RawPeer>(port_, false));
  const auto [status, answer] = call("tests", "get_settings");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], true) << answer;
  // The server kept no more of them than its bound.
  EXPECT_LE(server_->held().connections, LoopbackLimits{}.transport.waiting_connections);
}

TEST_F(LoopbackHostile, OnlyTheTransportsOwnAddressIsServed) {
  start();
  const std::string p = std::to_string(port_);
  struct Case {
    std::string host_line;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: LOCALHOST:" + p + "\r\n", 200},
      {"Host: rebound.example:" + p + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 403},
      {"Host: 127.0.0.1:" + p + ".rebound.example\r\n", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_line);
    RawPeer peer(port_);
    ASSERT_TRUE(peer.send_all(head("POST", "/__ipc/plugin%3Aapp%7Cversion",
                                   c.host_line + "X-Corvalith-Token: " + server_->token() + "\r\n", 2) +
                              "{}"));
    auto answer = peer.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
}

TEST_F(LoopbackHostile, ACallCarriesItsTokenInTheHeaderOrTheCookie) {
  start();
  const std::string own = "Host: " + host() + "\r\n";
  const std::string cookie = "Cookie: corvalith_token=" + server_->token() + "\r\n";
  struct Case {
    const char* name;
    std::string method, target, headers;
    int status;
  } cases[] = {
      {"the query of a call", "POST", "/__ipc/get_settings?token=" + server_->token(), own + "Content-Type: text/plain\r\n", 403},
      {"the header", "POST", "/__ipc/get_settings", own + "X-Corvalith-Token: " + server_->token() + "\r\n", 200},
      {"the cookie", "POST", "/__ipc/get_settings", own + cookie, 200},
      {"the cookie from the page", "POST", "/__ipc/get_settings", own + cookie + "Origin: http://" + host() + "\r\n", 200},
      {"the cookie from another local page", "POST", "/__ipc/get_settings",
       own + cookie + "Origin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"the cookie from another site", "POST", "/__ipc/get_settings", own + cookie + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"the entry page's address", "GET", "/?token=" + server_->token(), own, 200},
      {"the cookie on a page", "GET", "/profiles", own + cookie + "Sec-Fetch-Site: same-origin\r\n", 200},
      {"the cookie on a page another site loads", "GET", "/profiles", own + cookie + "Sec-Fetch-Site: cross-site\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(port_);
    ASSERT_TRUE(peer.send_all(head(c.method, c.target, c.headers, c.method == "POST" ? 2 : 0) +
                              (c.method == "POST" ? "{}" : "")));
    auto answer = peer.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
}

TEST_F(LoopbackHostile, AProgramTheLauncherStartsHoldsNoneOfItsConnections) {
  LoopbackLimits limits;
  // Long enough that the child below starts while the connection is still open, even on a
  // loaded machine; the end is awaited, not timed.
  limits.transport.head_time = std::chrono::seconds(3);
  start(limits);
  RawPeer peer(port_);
  ASSERT_TRUE(peer.send_all(head("POST", "/__ipc/plugin%3Aapp%7Cversion", with_token(), 2) + "{}"));
  auto answer = peer.read_answer();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  // Started while the connection is open, as the game is; it outlives the connection.
  platform::SpawnRequest sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"120"};
  auto spawned = platform::spawn(sleeper);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& child = *std::get<std::unique_ptr<platform::Child>>(spawned);
  // The transport closes the idle connection, and the client sees it end.
  EXPECT_TRUE(peer.reads_end());
  (void)child.kill();
  child.wait();
}

}  // namespace hostile
}  // namespace corvalith::shell
