#include "net/json_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/fixture_server.h"
#include "support/log_capture.h"

using namespace corvalith;
using namespace corvalith::net;
using corvalith::test::FixtureServer;
using corvalith::test::LogCapture;
using corvalith::test::Reply;
using std::chrono::milliseconds;

namespace {

// Sets or unsets LC_ALL and LANG for one test and puts them back afterwards.
class LocaleEnv {
 public:
  LocaleEnv(const char* lc_all, const char* lang) {
    save("LC_ALL", lc_all_);
    save("LANG", lang_);
    set("LC_ALL", lc_all);
    set("LANG", lang);
  }
  ~LocaleEnv() {
    set("LC_ALL", lc_all_ ? lc_all_->c_str() : nullptr);
    set("LANG", lang_ ? lang_->c_str() : nullptr);
  }

 private:
  static void save(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void set(const char* name, const char* v) {
    if (v) ::setenv(name, v, 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> lc_all_, lang_;
};

struct Doc {
  int n = 0;
};

Result<Doc> read_doc(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("n") || !j["n"].is_number_integer())
    return fail("missing field `n` at line 1 column {}", body.size());
  return Doc{j["n"].get<int>()};
}

// Records the waits instead of sleeping them.
struct Waits {
  std::vector<milliseconds> seen;
  RetryClock clock() {
    RetryClock c;
    c.scale = 0;
    c.on_wait = [this](milliseconds d) { seen.push_back(d); };
    return c;
  }
};

std::unique_ptr<HttpClient> client(milliseconds timeout = milliseconds(5000)) {
  return std::move(build_http_client({timeout, milliseconds(2000), milliseconds(5000), 2, true})).value();
}

TEST(SlowRegion, LocaleCases) {
  struct Case {
    const char* lc_all;
    const char* lang;
    bool slow;
  };
  const Case cases[] = {
      {nullptr, "en_IN.UTF-8", true}, {nullptr, "pt_br", true},   {"", "hi_IN", false},
      {"XX_IDENT", nullptr, true},    {nullptr, "en_GB.UTF-8", false}, {nullptr, nullptr, false},
      {"de_DE", "en_IN", false},      {"bn_bd", nullptr, true},   {"\xff_IN", "en_US", false},
  };
  for (const auto& c : cases) {
    LocaleEnv env(c.lc_all, c.lang);
    EXPECT_EQ(in_slow_region(), c.slow) << (c.lc_all ? c.lc_all : "-") << " / " << (c.lang ? c.lang : "-");
  }
}

TEST(SlowRegion, DelayTablesStayWithinTheirJitter) {
  struct Case {
    const char* lang;
    bool long_delays;
    uint32_t attempt;
    uint64_t base;
  };
  const Case cases[] = {
      {"en_US", false, 1, 1000}, {"en_US", true, 2, 2000},   {"en_US", false, 3, 4000}, {"en_US", false, 4, 8000},
      {"en_US", true, 0, 8000},  {"en_IN", false, 1, 1500},  {"en_IN", false, 2, 3500}, {"en_IN", false, 3, 7500},
      {"en_IN", false, 9, 15000}, {"en_IN", true, 1, 2000},  {"en_IN", true, 2, 5000},  {"en_IN", true, 3, 10000},
      {"en_IN", true, 4, 20000},
  };
  for (const auto& c : cases) {
    LocaleEnv env(nullptr, c.lang);
    for (int i = 0; i < 200; ++i) {
      uint64_t d = retry_delay_ms(c.long_delays, c.attempt);
      ASSERT_GE(d, c.base);
      ASSERT_LE(d, c.base + 349);
    }
  }
}

TEST(RetryAfter, HeaderValues) {
  struct Case {
    std::optional<std::string> value;
    uint64_t cap;
    uint64_t secs;
  };
  const Case cases[] = {
      {std::nullopt, 60, 5}, {"", 60, 5},       {"120", 60, 60}, {"120", 30, 30}, {"0", 60, 0},
      {"+7", 60, 7},         {"+", 60, 5},       {"-", 60, 5},    {"-3", 60, 5},   {" 7", 60, 5},
      {"1.5", 60, 5},        {"Wed, 21 Oct 2015 07:28:00 GMT", 60, 5},
      {"99999999999999999999999", 60, 5},       {"7\x01", 60, 5}, {"abc", 30, 5},
  };
  for (const auto& c : cases) {
    const std::string* v = c.value ? &*c.value : nullptr;
    EXPECT_EQ(retry_after_seconds(v, c.cap), c.secs) << (c.value ? *c.value : "<none>");
  }
}

TEST(JsonRetry, RetriesFailuresThenReturnsTheRecord) {
  LocaleEnv env(nullptr, "en_US.UTF-8");
  LogCapture logs;
  FixtureServer server;
  Reply cut = Reply::json("{\"n\": 7, \"padding\": \"" + std::string(5000, 'p') + "\"}");
  cut.truncate_at = 100;
  server.route("/doc", {Reply::status_only(503), cut, Reply::json("{\"n\":7}")});
  Waits waits;
  auto c = client();
  auto doc = http_get_json_with_retry<Doc>(*c, server.url("/doc"), "Version manifest", {3, false, true, true},
                                           read_doc, waits.clock());
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->n, 7);
  EXPECT_EQ(server.count("/doc"), 3u);
  ASSERT_EQ(waits.seen.size(), 2u);
  EXPECT_GE(waits.seen[0].count(), 1000);
  EXPECT_LE(waits.seen[0].count(), 1349);
  EXPECT_GE(waits.seen[1].count(), 2000);
  EXPECT_TRUE(logs.has("Version manifest: HTTP 503 Service Unavailable"));
  EXPECT_TRUE(logs.has("Version manifest: Failed to read response body: "));
  auto retry = logs.matching("Version manifest: Retry 1/3 after ");
  ASSERT_EQ(retry.size(), 1u);
  // The first request carries nothing beyond the client's defaults.
  auto req = server.requests("/doc").front();
  EXPECT_FALSE(req.header("Range").has_value());
}

TEST(JsonRetry, ADocumentPastItsLimitEndsAtOnce) {
  FixtureServer server;
  Reply huge;
  huge.generated_bytes = kMaxDocumentBytes + 1;
  huge.undeclared = true;
  server.route("/huge", huge);
  // 32 MiB pass before the limit: a loaded machine must not turn that into a timeout and a retry.
  auto c = client(milliseconds(120'000));
  Waits waits;
  auto doc = http_get_json_with_retry<Doc>(*c, server.url("/huge"), "Asset index", {}, read_doc, waits.clock());
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error(), "Asset index: Failed to read response body: the answer is larger than 32 MiB");
  EXPECT_EQ(server.count("/huge"), 1u);
  EXPECT_TRUE(waits.seen.empty());
}

TEST(JsonRetry, BodyKeptForTheCaller) {
  FixtureServer server;
  server.route("/m", Reply::json("{\"n\":1, \"extra\": [1,2]}"));
  auto c = client();
  Waits waits;
  std::string body;
  auto r = http_get_json_with_retry<Doc>(*c, server.url("/m"), "Version manifest", {}, read_doc, waits.clock(), &body);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(body, "{\"n\":1, \"extra\": [1,2]}");
}

TEST(JsonRetry, RateLimitIsCappedAndWaitsAfterTheLastAttemptToo) {
  LocaleEnv env(nullptr, "en_US");
  FixtureServer server;
  server.route("/rl", Reply::too_many(std::string("120")));
  server.route("/date", {Reply::too_many(std::string("Wed, 21 Oct 2015 07:28:00 GMT")), Reply::json("{\"n\":2}")});
  auto c = client();
  Waits waits;
  auto r = http_get_json_with_retry<Doc>(*c, server.url("/rl"), "Fabric versions", {1, false, false, true},
                                         read_doc, waits.clock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Fabric versions: Rate limited (HTTP 429), retry-after 60s");
  // 60 s, the retry delay, 60 s again after the last attempt.
  ASSERT_EQ(waits.seen.size(), 3u);
  EXPECT_EQ(waits.seen[0], milliseconds(60'000));
  EXPECT_GE(waits.seen[1].count(), 1000);
  EXPECT_EQ(waits.seen[2], milliseconds(60'000));

  Waits waits2;
  auto d = http_get_json_with_retry<Doc>(*c, server.url("/date"), "X", {}, read_doc, waits2.clock());
  ASSERT_TRUE(d.ok());
  ASSERT_GE(waits2.seen.size(), 1u);
  EXPECT_EQ(waits2.seen[0], milliseconds(5000));
}

TEST(JsonRetry, NetworkFilterEndsAtOnceOnlyWhenAsked) {
  FixtureServer server;
  server.route("/page", Reply::html("<html>blocked</html>"));
  server.route("/missing", Reply::html("<html>404</html>", 404));
  auto c = client();
  const std::string expected_page =
      "Network filter detected: Your network may be blocking access to " + server.url("/page") +
      ". Try using a different network or contact your network administrator.";
  for (const char* path : {"/page", "/missing"}) {
    Waits waits;
    auto r = http_get_json_with_retry<Doc>(*c, server.url(path), "Version details", {3, false, true, true},
                                           read_doc, waits.clock());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Network filter detected: Your network may be blocking access to " + server.url(path), 0), 0u)
        << r.error();
    EXPECT_TRUE(waits.seen.empty());
  }
  EXPECT_EQ(server.count("/page"), 1u);
  EXPECT_EQ(server.count("/missing"), 1u);

  // Without the option: the HTML 200 fails to parse (no retry), the 404 is retried.
  Waits waits;
  auto page = http_get_json_with_retry<Doc>(*c, server.url("/page"), "Fabric API latest version",
                                            {3, false, false, false}, read_doc, waits.clock());
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().rfind("Fabric API latest version: Failed to parse response: ", 0), 0u) << page.error();
  EXPECT_EQ(server.count("/page"), 2u);
  auto missing = http_get_json_with_retry<Doc>(*c, server.url("/missing"), "Fetch mod x", {3, false, false, false},
                                               read_doc, waits.clock());
  EXPECT_EQ(missing.error(), "Fetch mod x: HTTP 404 Not Found");
  EXPECT_EQ(server.count("/missing"), 5u);
}

TEST(JsonRetry, PacingAndTimeoutNumbering) {
  LocaleEnv env(nullptr, "en_US");
  LogCapture logs;
  FixtureServer server;
  Reply stuck = Reply::json("{\"n\":1}");
  stuck.delay_headers = milliseconds(2000);
  server.route("/stuck", stuck);
  auto c = client(milliseconds(150));
  Waits waits;
  auto r = http_get_json_with_retry<Doc>(*c, server.url("/stuck"), "Fabric versions", {4, true, false, true},
                                         read_doc, waits.clock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Fabric versions: Connection timed out (attempt 5/5)");
  ASSERT_EQ(waits.seen.size(), 5u);
  EXPECT_EQ(waits.seen[0], milliseconds(150));
  EXPECT_GE(waits.seen[4].count(), 8000);
  EXPECT_TRUE(logs.has("Fabric versions: Connection timed out (attempt 2/5)"));
  EXPECT_TRUE(logs.has("Fabric versions: Retry 1/4 after "));
}

TEST(JsonRetry, ConnectionRefused) {
  int port;
  {
    FixtureServer gone;
    port = gone.port();
  }
  auto c = client();
  Waits waits;
  auto r = http_get_json_with_retry<Doc>(*c, "http://127.0.0.1:" + std::to_string(port) + "/x", "Version manifest",
                                         {1, false, false, false}, read_doc, waits.clock());
  EXPECT_EQ(r.error(), "Version manifest: Failed to connect (attempt 2/2)");
}

}  // namespace
