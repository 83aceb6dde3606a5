#include "net/http.h"
#include "net/http_presets.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "support/fixture_server.h"

using namespace corvalith::net;
using corvalith::test::FixtureServer;
using corvalith::test::Reply;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Every row of the preset table that speaks plain http to the loopback server; all but the
// page's fetch name the launcher. Only the clients that refuse plain http are left out.
TEST(HttpClient, EveryPresetSendsExactlyTheFixedUserAgentOrNone) {
  FixtureServer server;
  server.route("/ua", Reply::json("{}"));
  std::vector<ClientPreset> sent, https_alone;
  for (const auto& row : preset_table::kRows) {
    if (row.config.https_only) {
      https_alone.push_back(row.preset);
      continue;
    }
    sent.push_back(row.preset);
    auto client = build_http_client(row.config);
    ASSERT_TRUE(client.ok()) << client.error();
    auto reply = (*client)->get(server.url("/ua"), {{"X-Extra", "1"}, {"Accept-Language", "en"}});
    ASSERT_TRUE(reply.ok()) << reply.error->text;
    EXPECT_EQ(reply.response.status, 200);
  }
  auto logged = server.requests("/ua");
  ASSERT_EQ(logged.size(), sent.size());
  EXPECT_EQ(https_alone, (std::vector<ClientPreset>{ClientPreset::HudDownload, ClientPreset::Update}));
  for (size_t i = 0; i < logged.size(); ++i) {
    const auto& r = logged[i];
    if (sent[i] == ClientPreset::PageFetch)
      EXPECT_FALSE(r.header("User-Agent"));
    else
      EXPECT_EQ(r.header("User-Agent").value_or(""), std::string(kUserAgent)) << i;
    EXPECT_EQ(r.header("Accept").value_or(""), "*/*");
    EXPECT_EQ(r.header("X-Extra").value_or(""), "1");
  }
  EXPECT_EQ(kUserAgent.size(), 101u);
}

// Each head line as curl hands it over, its line end included.
TEST(HeadLine, StatusEndFieldsAndTheRest) {
  using K = HeadLine::Kind;
  struct Case {
    std::string line;
    K kind;
    long status;
    std::string name, value;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 206 Partial Content\r\n", K::Status, 206, "", ""},
      {"HTTP/2 200\r\n", K::Status, 200, "", ""},
      {"HTTP/1.1\r\n", K::Status, 0, "", ""},
      {"\r\n", K::End, 0, "", ""},
      {" \t\r\n", K::End, 0, "", ""},
      {"Content-Range: bytes 100-199/200\r\n", K::Field, 0, "Content-Range", "bytes 100-199/200"},
      {"Location:\t /next \r\n", K::Field, 0, "Location", "/next"},
      {"X-Empty:\r\n", K::Field, 0, "X-Empty", ""},
      {"Link: <a:b>; rel=x\n", K::Field, 0, "Link", "<a:b>; rel=x"},
      {"garbage\r\n", K::Other, 0, "", ""},
  };
  for (const auto& c : cases) {
    const HeadLine l = read_head_line(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    EXPECT_EQ(l.status, c.status) << c.line;
    EXPECT_EQ(l.field.name, c.name) << c.line;
    EXPECT_EQ(l.field.value, c.value) << c.line;
  }
}

TEST(HttpClient, TheTimeoutCoversTheWholeBody) {
  FixtureServer server;
  Reply slow = Reply::ok(std::string(4000, 'x'));
  slow.trickle_bytes = 100;
  slow.trickle_every = milliseconds(250);  // 10 s in all
  server.route("/slow", slow);
  // Wide margins on both sides: the head must arrive well within the limit even on a busy machine.
  auto client = build_http_client({milliseconds(2500), seconds(5), seconds(5), 2, true});
  ASSERT_TRUE(client.ok());
  auto reply = (*client)->get(server.url("/slow"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->kind, HttpErrorKind::Timeout);
  EXPECT_EQ(reply.response.status, 200);  // the head had arrived
}

TEST(HttpClient, OnlyHttpAndHttpsEvenThroughRedirects) {
  FixtureServer server;
  Reply to_file;
  to_file.status = 302;
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  server.route("/jump", to_file);
  Reply to_ok;
  to_ok.status = 301;
  to_ok.headers = {{"Location", "/final"}};
  server.route("/hop", to_ok);
  server.route("/final", Reply::json("{\"ok\":true}"));
  auto client = build_http_client({});
  ASSERT_TRUE(client.ok());

  auto direct = (*client)->get("file:///etc/passwd");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error->kind, HttpErrorKind::Request);

  auto jump = (*client)->get(server.url("/jump"));
  ASSERT_FALSE(jump.ok());
  EXPECT_EQ(jump.response.body.find("root:"), std::string::npos);

  auto hop = (*client)->get(server.url("/hop"));
  ASSERT_TRUE(hop.ok());
  EXPECT_EQ(hop.response.status, 200);
  EXPECT_EQ(hop.response.body, "{\"ok\":true}");
}

TEST(HttpClient, BodiesPastTheirLimitEndTheTransferBeforeTheMemoryIsTaken) {
  FixtureServer server;
  Reply declared;
  declared.generated_bytes = 1ull << 30;  // 1 GiB, never sent whole
  Reply undeclared = declared;
  undeclared.undeclared = true;
  server.route("/declared", declared);
  server.route("/undeclared", undeclared);
  auto client = build_http_client({});
  ASSERT_TRUE(client.ok());

  // The default of whole-body reads: a JSON document's room.
  for (const char* path : {"/declared", "/undeclared"}) {
    SCOPED_TRACE(path);
    auto reply = (*client)->get(server.url(path));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(reply.error->text, "the answer is larger than 32 MiB");
    EXPECT_LE(reply.response.body.size(), kMaxDocumentBytes);
    EXPECT_EQ(reply.response.status, 200);
  }
  // A stream with its own limit stops at it; a declared length past it stops at the head.
  for (const char* path : {"/declared", "/undeclared"}) {
    SCOPED_TRACE(path);
    HttpRequest req;
    req.url = server.url(path);
    req.max_body = 100'000;
    uint64_t seen = 0;
    StreamHandlers h;
    h.on_chunk = [&](std::string_view c) {
      seen += c.size();
      return true;
    };
    auto reply = (*client)->stream(req, h);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(reply.error->text, "the answer is larger than 100000 bytes");
    EXPECT_LE(seen, 100'000u);
    if (std::string_view(path) == "/declared") EXPECT_EQ(seen, 0u);
  }
}

TEST(HttpClient, ABoundedRequestFollowsRedirectsOnlyWithinItsBase) {
  FixtureServer api, other;
  other.route("/api/x", Reply::json("{}"));
  auto moved = [](int status, std::string to) {
    Reply r = Reply::status_only(status);
    r.headers = {{"Location", std::move(to)}};
    return r;
  };
  const std::string other_port = std::to_string(other.port());
  api.route("/api/in", moved(307, "/api/final"));
  api.route("/api/up", moved(307, "../admin"));
  api.route("/api/far", moved(308, other.url("/api/x")));
  api.route("/api/scheme-relative", moved(302, "//127.0.0.1:" + other_port + "/api/x"));
  api.route("/api/userinfo", moved(302, "http://u:p@127.0.0.1:" + std::to_string(api.port()) + "/api/final"));
  api.route("/api/final", Reply::json("{\"ok\":1}"));
  api.route("/admin", Reply::json("{}"));
  auto client = build_http_client({});
  ASSERT_TRUE(client.ok());
  auto post = [&](const std::string& path) {
    HttpRequest req;
    req.method = "POST";
    req.url = api.url(path);
    req.body = "{\"secret\":1}";
    req.redirects_within = api.url("/api");
    return (*client)->send(req);
  };
  auto in = post("/api/in");
  ASSERT_TRUE(in.ok()) << in.error->text;
  EXPECT_EQ(in.response.body, "{\"ok\":1}");
  EXPECT_EQ(api.requests("/api/final").back().body, "{\"secret\":1}");
  for (const char* path : {"/api/up", "/api/far", "/api/scheme-relative", "/api/userinfo"}) {
    SCOPED_TRACE(path);
    auto r = post(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, HttpErrorKind::Request);
    EXPECT_NE(r.error->text.find("so it was not followed"), std::string::npos) << r.error->text;
  }
  EXPECT_EQ(api.count("/admin"), 0u);
  EXPECT_TRUE(other.requests().empty());
}

TEST(HttpClient, ConnectionFailureAndPostBody) {
  auto client = build_http_client({seconds(5), seconds(2), seconds(5), 2, true});
  ASSERT_TRUE(client.ok());
  int closed_port;
  {
    FixtureServer gone;
    closed_port = gone.port();
  }
  auto refused = (*client)->get("http://127.0.0.1:" + std::to_string(closed_port) + "/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, HttpErrorKind::Connect);

  FixtureServer server;
  server.route("/post", Reply::json("{\"id\":1}"));
  auto reply = (*client)->post_json(server.url("/post"), "{\"a\":1}", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.response.body, "{\"id\":1}");
  EXPECT_EQ(*reply.response.header("content-type"), "application/json");
  auto logged = server.requests("/post");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].body, "{\"a\":1}");
  EXPECT_EQ(logged[0].header("Content-Type").value_or(""), "application/json");
}

TEST(HttpClient, AClientOnAnothersPoolTakesItsIdleConnection) {
  FixtureServer server;
  std::mutex mu;
  std::vector<int> ports;  // the client's end of each request's connection; guarded by mu
  server.handle("/port", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      ports.push_back(req.remote_port);
    }
    res.set_content("{}", "application/json");
  });
  auto look_ups = build_http_client({seconds(30), seconds(15), seconds(60), 10, true});
  ASSERT_TRUE(look_ups.ok());
  auto files = build_http_client({seconds(120), seconds(30), seconds(90), 10, true}, **look_ups);
  auto apart = build_http_client({seconds(120), seconds(30), seconds(90), 10, true});
  ASSERT_TRUE(files.ok() && apart.ok());
  EXPECT_EQ((*files)->config().timeout, seconds(120));  // its own limits, the pool's connections

  ASSERT_TRUE((*look_ups)->get(server.url("/port")).ok());
  ASSERT_TRUE((*files)->get(server.url("/port")).ok());
  ASSERT_TRUE((*apart)->get(server.url("/port")).ok());
  look_ups->reset();  // the pool outlives the client that made it
  ASSERT_TRUE((*files)->get(server.url("/port")).ok());

  std::lock_guard lock(mu);
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_NE(ports[2], ports[0]);
  EXPECT_EQ(ports[3], ports[0]);
}

TEST(HttpClient, StatusTextsAndCompactDurations) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(compact_duration(milliseconds(750)), "750ms");
  EXPECT_EQ(compact_duration(milliseconds(1120)), "1.12s");
  EXPECT_EQ(compact_duration(milliseconds(60000)), "60s");
  EXPECT_EQ(compact_duration(milliseconds(2310)), "2.31s");
}

TEST(UrlText, PercentEncodingAndLoopback) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b&\"/?\xc3\xa9"), "a%20b%26%22%2F%3F%C3%A9");
  struct Case {
    std::string url;
    bool loopback;
  };
  const Case cases[] = {{"http://127.0.0.1:8080/x", true},  {"https://127.1.2.3/x", true},
                        {"http://localhost/x", true},        {"http://LocalHost:1", true},
                        {"http://[::1]:80/x", true},         {"http://user@127.0.0.1/x", true},
                        {"http://127.0.0.1.evil.com/x", false}, {"http://evil.com/127.0.0.1", false},
                        {"http://128.0.0.1/x", false},       {"http://127.0.0.256/x", false},
                        {"http://evil.com?@127.0.0.1", false}, {"127.0.0.1/x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

}  // namespace
