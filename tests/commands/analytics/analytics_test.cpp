#include "commands/analytics/analytics.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include <future>

#include "commands/hardware/hardware.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "net/http_presets.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/tls_server.h"
#include "test_env.h"

namespace corvalith::commands::analytics {
namespace {

using namespace std::chrono_literals;
using test::TlsReply;
using test::TlsServer;

// The maker's API on a loopback HTTPS server with a CA made for the test.
class MakerApi : public ::testing::Test {
 protected:
  MakerApi()
      : ca_("SSL_CERT_FILE", TlsServer::ca_file()), api_("CORVALITH_API_URL", server_.base_url()) {
    analytics::bind(registry_);
    hardware::bind(registry_);
  }

  // Runs a command through the dispatcher as the interface would; "error <text>" on failure.
  std::string call(const std::string& name, const std::string& payload) {
    std::promise<std::string> answered;
    lib::Call c;
    c.name = name;
    c.payload = payload;
    c.respond = [&](bool ok, std::string json) { answered.set_value((ok ? "" : "error ") + json); };
    EXPECT_TRUE(lib::dispatch(std::move(c), registry_));
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

  TlsServer server_;
  testing::ScopedEnv ca_, api_;
  lib::Registry registry_;
  test::LogCapture logs_;
};

TEST_F(MakerApi, SessionCallsPostTheExactBodyToTheirPaths) {
  server_.route("/api/playercount/heartbeat", TlsReply{204, "", "text/plain"});
  server_.route("/api/playercount/disconnect", TlsReply{204, "", "text/plain"});
  EXPECT_EQ(call("send_heartbeat", R"({"sessionId":"sess-7f3a"})"), "null");
  EXPECT_EQ(call("end_session", R"({"sessionId":"sess-7f3a"})"), "null");
  EXPECT_EQ(call("send_heartbeat", R"({"sessionId":""})"), "null");  // sent unchanged

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {"/api/playercount/heartbeat", R"({"sessionId":"sess-7f3a"})"},
      {"/api/playercount/disconnect", R"({"sessionId":"sess-7f3a"})"},
      {"/api/playercount/heartbeat", R"({"sessionId":""})"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, expected[i].first);
    EXPECT_EQ(seen[i].body, expected[i].second);
    EXPECT_EQ(seen[i].headers["content-type"], "application/json");
  }
  EXPECT_TRUE(logs_.has("Heartbeat sent successfully for session: sess-7f3a"));
  EXPECT_TRUE(logs_.has("Session ended successfully: sess-7f3a"));
}

TEST_F(MakerApi, SessionFailuresNameTheStatusAndBody) {
  server_.route("/api/playercount/disconnect", TlsReply{500, "oops", "text/plain"});
  EXPECT_EQ(call("end_session", R"({"sessionId":"s1"})"),
            R"(error "Server returned 500 Internal Server Error: oops")");
  EXPECT_TRUE(logs_.has("End session failed with status 500 Internal Server Error: oops"));

  server_.route("/api/playercount/heartbeat", TlsReply{599, "", "text/plain"});
  EXPECT_EQ(call("send_heartbeat", R"({"sessionId":"s1"})"),
            R"(error "Server returned 599 <unknown status code>: ")");

  testing::ScopedEnv gone("CORVALITH_API_URL", "https://127.0.0.1:1");
  const std::string answer = call("send_heartbeat", R"({"sessionId":"s1"})");
  EXPECT_EQ(answer.rfind("error \"Request failed: ", 0), 0u) << answer;
  EXPECT_TRUE(logs_.has("Heartbeat request failed: "));
}

TEST_F(MakerApi, RelayHandsBackJsonWithKeysInByteOrder) {
  server_.route("/api/partners",
                TlsReply{200, R"({"b":1,"a":2,"c":{"z":[1,{"y":0,"x":1}],"a":null},"a":3})"});
  EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url("/api/partners") + "\"}"),
            R"({"a":3,"b":1,"c":{"a":null,"z":[1,{"x":1,"y":0}]}})");
  const auto get = server_.requests().back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.headers.at("accept"), "application/json");
  EXPECT_TRUE(logs_.has("API fetch successful for " + url("/api/partners")));

  server_.route("/api/events", TlsReply{201, R"([{"ok":true,"id":5}])"});
  EXPECT_EQ(call("post_api",
                 "{\"url\":\"" + url("/api/events") + R"(","body":{"z":1,"a":{"y":2,"b":3}}})"),
            R"([{"id":5,"ok":true}])");
  const auto post = server_.requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"a":{"b":3,"y":2},"z":1})");
  EXPECT_EQ(post.headers.at("accept"), "application/json");
  EXPECT_EQ(post.headers.at("content-type"), "application/json");
}

TEST_F(MakerApi, RelayAnswersThatAreNotJsonOrNotSuccess) {
  server_.route("/api/empty", TlsReply{200, "", "application/json"});
  server_.route("/api/page", TlsReply{200, "<html>filtered</html>", "text/html"});
  server_.route("/api/missing", TlsReply{404, "no such thing", "text/plain"});
  server_.route("/api/broken", TlsReply{503, "down", "text/plain"});

  for (const char* path : {"/api/empty", "/api/page"}) {
    const std::string fetched = call("fetch_api", "{\"url\":\"" + url(path) + "\"}");
    EXPECT_EQ(fetched.rfind("error \"Failed to parse JSON: ", 0), 0u) << fetched;
    // post_api takes a successful answer that is not JSON as {}.
    EXPECT_EQ(call("post_api", "{\"url\":\"" + url(path) + "\",\"body\":null}"), "{}");
  }
  EXPECT_TRUE(logs_.has("Failed to parse JSON from " + url("/api/empty")));
  EXPECT_TRUE(logs_.has("API POST successful for " + url("/api/empty")));
  EXPECT_EQ(server_.requests().back().body, "null");

  EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url("/api/missing") + "\"}"),
            R"(error "Server returned 404 Not Found: no such thing")");
  EXPECT_TRUE(logs_.has("API fetch failed with status 404 Not Found for " + url("/api/missing") +
                        ": no such thing"));
  EXPECT_EQ(call("post_api", "{\"url\":\"" + url("/api/broken") + "\",\"body\":{}}"),
            R"(error "Server returned 503 Service Unavailable: down")");
  EXPECT_TRUE(logs_.has("API POST failed with status 503 Service Unavailable for " +
                        url("/api/broken") + ": down"));
}

TEST_F(MakerApi, SlowAnswersEndAtTheClientsLimit) {
  server_.route("/api/slow", TlsReply{200, R"({"late":true})", "application/json", std::nullopt,
                                      std::nullopt, 1500ms});
  net::HttpClientConfig quick = net::client_preset(net::ClientPreset::Api);
  quick.timeout = 300ms;
  auto fetched = fetch_api(url("/api/slow"), quick);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().rfind("Request failed: ", 0), 0u) << fetched.error();
  EXPECT_TRUE(logs_.has("API fetch failed for " + url("/api/slow") + ": "));
  auto posted = post_api(url("/api/slow"), Json::object(), quick);
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().rfind("Request failed: ", 0), 0u) << posted.error();

  // Within the Part's 30 s the same answer comes through.
  auto in_time = fetch_api(url("/api/slow"));
  ASSERT_TRUE(in_time.ok()) << in_time.error();
  EXPECT_EQ(*in_time, R"({"late":true})");
}

TEST_F(MakerApi, RelayRefusesEveryAddressOutsideTheApiBase) {
  test::FixtureServer other;  // another loopback service that must never be reached
  other.route("/", test::Reply::json("{}"));
  server_.route("/api/partners", TlsReply{200, "{}"});
  const std::string port = std::to_string(server_.port());
  const std::string other_port = std::to_string(other.port());
  const std::string refused =
      "error \"Request failed: the address is outside the launcher's API (" + server_.base_url() +
      "), so it was not requested\"";
  const std::vector<std::string> outside = {
      "https://127.0.0.1:" + other_port + "/api/partners",  // another loopback port
      "http://127.0.0.1:" + other_port + "/",
      "http://127.0.0.1:" + port + "/api/partners",   // same host and port, other scheme
      "https://localhost:" + port + "/api/partners",  // another name for the host
      "https://10.0.0.1:" + port + "/api/partners",   // the local network
      "https://example.com/api/partners",             // another host
      "file:///etc/passwd",
      "file://127.0.0.1/etc/passwd",
      server_.base_url() + ".example.com/api/partners",  // only starts with the base text
      server_.base_url() + "0/api/partners",
      server_.base_url() + "@127.0.0.1:" + other_port + "/",
      "https://user:pw@127.0.0.1:" + port + "/api/partners",
      "/api/partners",  // not absolute
      "",
      "gopher://127.0.0.1:" + port + "/",
  };
  for (const auto& address : outside) {
    const nlohmann::json get = {{"url", address}};
    EXPECT_EQ(call("fetch_api", get.dump()), refused) << address;
    const nlohmann::json post = {{"url", address}, {"body", {{"a", 1}}}};
    EXPECT_EQ(call("post_api", post.dump()), refused) << address;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(logs_.has("API fetch refused for file:///etc/passwd"));

  // Scheme and host compare without regard to case.
  EXPECT_EQ(call("fetch_api", "{\"url\":\"HTTPS://127.0.0.1:" + port + "/api/partners\"}"), "{}");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(MakerApi, RedirectsAreFollowedOnlyUnderTheApiBase) {
  TlsServer other;  // another host (port) that must never see a request
  other.route("/x", TlsReply{200, R"({"other":1})"});
  const std::string port = std::to_string(server_.port());
  const std::string elsewhere = other.base_url() + "/x";
  auto moved = [](int status, std::string to) {
    TlsReply r{status, ""};
    r.location = std::move(to);
    return r;
  };
  struct Case {
    const char* name;
    TlsReply reply;
    std::string target;  // where the refused redirect pointed
  } outside[] = {
      {"302 to another host", moved(302, elsewhere), elsewhere},
      {"307 to another host", moved(307, elsewhere), elsewhere},
      {"308 to another host", moved(308, elsewhere), elsewhere},
      {"scheme-relative form", moved(301, "//127.0.0.1:" + std::to_string(other.port()) + "/x"), elsewhere},
      {"plain http on the same port", moved(303, "http://127.0.0.1:" + port + "/api/b"),
       "http://127.0.0.1:" + port + "/api/b"},
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(c.name);
    server_.route("/api/moved", c.reply);
    const std::string refused = "error \"Request failed: the redirect to " + c.target + " leaves " +
                                server_.base_url() + ", so it was not followed\"";
    EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url("/api/moved") + "\"}"), refused);
    EXPECT_EQ(call("post_api", "{\"url\":\"" + url("/api/moved") + R"(","body":{"secret":1}})"), refused);
    server_.route("/api/playercount/heartbeat", c.reply);
    EXPECT_EQ(call("send_heartbeat", R"({"sessionId":"s"})"), refused);
  }
  EXPECT_TRUE(other.requests().empty());

  // Inside the base a redirect is followed, a 307 POST with its body.
  server_.route("/api/moved", moved(307, "/api/here"));
  server_.route("/api/here", TlsReply{200, R"({"here":1})"});
  EXPECT_EQ(call("post_api", "{\"url\":\"" + url("/api/moved") + R"(","body":{"a":1}})"), R"({"here":1})");
  EXPECT_EQ(server_.requests().back().path, "/api/here");
  EXPECT_EQ(server_.requests().back().body, R"({"a":1})");
}

TEST_F(MakerApi, AnswersLargerThanTheRelayTakesAreRefusedWhileTheyStream) {
  const std::string big = "[" + std::string(9u << 20, '1') + "]";
  TlsReply declared{200, big};
  TlsReply chunked{200, big};
  chunked.chunked_pieces = 64 * 1024;
  for (const auto& reply : {declared, chunked}) {
    server_.route("/api/big", reply);
    EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url("/api/big") + "\"}"),
              R"(error "Request failed: the answer is larger than 8 MiB")");
    EXPECT_EQ(call("post_api", "{\"url\":\"" + url("/api/big") + R"(","body":{}})"),
              R"(error "Request failed: the answer is larger than 8 MiB")");
  }
  server_.route("/api/playercount/heartbeat", TlsReply{500, big, "text/plain"});
  EXPECT_EQ(call("send_heartbeat", R"({"sessionId":"s"})"),
            R"(error "Request failed: the answer is larger than 64 KiB")");
}

TEST_F(MakerApi, ABaseWithAPathHoldsOnlyThePathsBelowIt) {
  testing::ScopedEnv with_path("CORVALITH_API_URL", server_.base_url() + "/api/");
  server_.route("/api/partners", TlsReply{200, R"({"ok":1})"});
  server_.route("/admin", TlsReply{200, R"({"admin":1})"});
  EXPECT_TRUE(relay_target(url("/api/partners")).ok());
  EXPECT_TRUE(relay_target(url("/api")).ok());
  for (const char* path : {"/apix", "/api/../admin", "/admin", "/"}) {
    auto r = relay_target(url(path));
    EXPECT_FALSE(r.ok()) << path;
  }
  EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url("/api/./partners") + "\"}"), R"({"ok":1})");
  EXPECT_EQ(server_.requests().back().path, "/api/partners");
  EXPECT_EQ(server_.requests().size(), 1u);

  // Judged as the server reads the path: escapes decoded once, dot segments removed, with or
  // without merged slashes.
  for (const char* path : {"/api/%2e%2e/admin", "/api/%2E%2e/admin", "/api/.%2E/admin", "/api/%2e%2e%2fadmin",
                           "/api%2f..%2fadmin", "/api/x/%2e%2e/%2e%2e/admin", "/api//%2e%2e/admin"}) {
    EXPECT_FALSE(relay_target(url(path)).ok()) << path;
    EXPECT_EQ(call("fetch_api", "{\"url\":\"" + url(path) + "\"}").rfind("error \"Request failed: the address is outside", 0), 0u)
        << path;
  }
  EXPECT_EQ(server_.requests().size(), 1u);
  for (const char* path : {"/api/a%2fb", "/api/x/%2e%2e/partners", "/api/%2e", "/api/v1;x=1/partners", "/api/a..;/x"})
    EXPECT_TRUE(relay_target(url(path)).ok()) << path;
}

// Spellings that servers which take a backslash for "/", honour ";" parameters or decode twice read
// outside the base: refused whether or not the base has a path.
TEST_F(MakerApi, PathsSomeServersReadAnotherWayAreRefused) {
  const char* const spellings[] = {
      "/api/..\\admin", "/api\\..\\admin", "/api/%5c..%5cadmin", "/api/%5C..%5Cadmin", "/api/x\\y",
      "/api/..;/admin", "/api/.;/admin", "/api/%2e%2e;/admin", "/api/..%3b/admin", "/api/..;x=1/admin",
      "/api/%252e%252e/admin", "/api/%252E%252E/admin", "/api/..%252fadmin", "/api/%255c..%255cadmin",
      "/api/%25%32%65%25%32%65/admin",
  };
  for (const std::string base : {server_.base_url() + "/api/", server_.base_url()}) {
    SCOPED_TRACE(base);
    testing::ScopedEnv api("CORVALITH_API_URL", base);
    for (const char* path : spellings) {
      EXPECT_FALSE(relay_target(url(path)).ok()) << path;
      const nlohmann::json get = {{"url", url(path)}};
      EXPECT_EQ(call("fetch_api", get.dump()).rfind("error \"Request failed: the address is outside", 0), 0u) << path;
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(RelayTarget, DefaultPortsAndCaseCountAsTheSameOrigin) {
  testing::ScopedEnv api("CORVALITH_API_URL", "https://api.example.test");
  for (const char* inside : {"https://api.example.test/x", "https://API.Example.test:443/x?q=1",
                             "https://api.example.test", "https://api.example.test/x#frag"})
    EXPECT_TRUE(relay_target(inside).ok()) << inside;
  for (const char* outside :
       {"https://api.example.test:8443/x", "http://api.example.test:443/x",
        "https://api.example.test.evil.test/x", "https://evil.test/api.example.test",
        "https://evil.test\\@api.example.test/"})
    EXPECT_FALSE(relay_target(outside).ok()) << outside;
}

TEST_F(MakerApi, SystemInfoIsTheRunningPlatform) {
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const nlohmann::ordered_json expected = {
      {"os", "linux"}, {"osVersion", "Linux"}, {"arch", u.machine}};
  EXPECT_EQ(call("get_system_info", "{}"), expected.dump());
}

}  // namespace
}  // namespace corvalith::commands::analytics
