/*
 * Runs the network probes, the diagnostics report and the download failure diagnosis against
 * loopback servers and sockets, and fixes their texts, key orders and time limits. HTTP cases get
 * their answers from a small server on its own thread; TCP cases use raw listeners that stay
 * silent or drop connections. The report and diagnosis tests redirect the services through
 * environment variables, which must be set before the call and are restored when the guard goes.
 * Log output is read through a sink that is added just before a report and cleared straight after
 * it. Checks on elapsed time tell a quick failure from a timeout, and parallel work from serial
 * work.
 */
#include "commands/network/network.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "commands/network/loopback_sockets.h"
#include "core/log.h"
#include "core/time.h"
#include "lib/command.h"
#include "net/http.h"
#include "net/http_presets.h"
#include "test_env.h"

using namespace corvalith;
using namespace corvalith::commands::network;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 1999.9 ms reads as 1999. The steady clock keeps a change of the
// wall clock from upsetting the bounds checked below.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A loopback HTTP server answering by path; unknown paths answer 404.
class Server {
 public:
  // Binding happens here, before the thread starts, so port() and base() are valid as soon as the
  // constructor returns. Tests then add their routes, and must do so before sending the first
  // request.
  Server() {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  // Held handlers are released before the server is stopped. The listening thread waits for its
  // running handlers, so in another order join() could sit out the whole 10 s of hold().
  ~Server() {
    {
      // The flag changes under the mutex. Otherwise a handler that had just tested it, but was not
      // yet asleep, could miss the notification.
      std::lock_guard l(m_);
      released_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }
  httplib::Server& svr() { return svr_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Blocks a handler until the server is torn down (at most 10 s).
  void hold() {
    std::unique_lock l(m_);
    // The predicate covers spurious wake-ups, and a handler that arrives after the release returns
    // at once.
    cv_.wait_for(l, 10s, [this] { return released_; });
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  // Started in the constructor body, when all members exist, and joined in the destructor body,
  // before the first of them is destroyed. Destroying it while still joinable would end the
  // process.
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  // Guarded by m_; it goes from false to true once and is not reset.
  bool released_ = false;
};

// Log sink that keeps the bare message of each record and ignores the formatted line, so the tests
// do not depend on the line layout. The mutex lets records arrive from several threads.
class Capture : public log::Sink {
 public:
  void write(const log::Record& r, const std::string& line) override {
    std::lock_guard l(m_);
    messages_.emplace_back(r.message);
  }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<std::string> messages() {
    std::lock_guard l(m_);
    return messages_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> messages_;
};

// Set for a test, restored after it.
using EnvGuard = corvalith::testing::ScopedEnvs;

}  // namespace

TEST(StripHttpScheme, Cases) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"https://example.com/a/b", "example.com"},
      {"http://example.com/a", "example.com"},
      {"https://example.com", "example.com"},
      {"example.com/path", "example.com/path"},
      {"HTTPS://example.com/a", "HTTPS://example.com/a"},
      {"https://", ""},
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
      {"https://user@host:1/x", "user@host:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_http_scheme(c.in), c.out) << c.in;
  std::string_view whole = "https://h/p";
  EXPECT_EQ(strip_http_scheme(whole).data(), whole.data() + 8);  // a view into the argument
}

// Numeric addresses need no name server, so the successful cases do not depend on the machine's
// DNS.
TEST(ResolveHostTimed, NumericNamesAndFailures) {
  auto v4 = resolve_host_timed("127.0.0.1");
  EXPECT_TRUE(v4.ok);
  EXPECT_FALSE(v4.error);
  ASSERT_TRUE(v4.ms);
  EXPECT_EQ(v4.ips, std::vector<std::string>{"127.0.0.1"});

  // The long spelling must come back shortened, which shows that the text is made from the
  // resolved address and not echoed from the input.
  auto v6 = resolve_host_timed("0:0:0:0:0:0:0:1");
  EXPECT_EQ(v6.ips, std::vector<std::string>{"::1"});  // compressed form
  // An IPv4-mapped address keeps its IPv6 notation and is not reduced to 10.1.2.3.
  auto mapped = resolve_host_timed("::ffff:10.1.2.3");
  EXPECT_EQ(mapped.ips, std::vector<std::string>{"::ffff:10.1.2.3"});

  // A failed look-up still reports how long it took, along with a non-empty error and no
  // addresses.
  auto bad = resolve_host_timed(corvalith::testing::kUnresolvableName);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.ips.empty());
  ASSERT_TRUE(bad.error);
  EXPECT_FALSE(bad.error->empty());
  EXPECT_TRUE(bad.ms);
}

TEST(TcpConnect, ListeningClosedAndDropping) {
  cvtest::SilentListener open;
  auto ok = tcp_connect_with_timeout("127.0.0.1", open.port());
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(ok.error);
  EXPECT_TRUE(ok.ms);

  auto t = Clock::now();
  auto refused = tcp_connect_with_timeout("127.0.0.1", cvtest::closed_port());
  // A refusal must come back well before the 2 s connect limit; this bound separates the two
  // outcomes.
  EXPECT_LT(ms_since(t), 1000);
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.error);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". What
  // follows the prefix is left open, as the system's wording varies.
  EXPECT_EQ(refused.error->rfind("TCP connect failed: ", 0), 0u) << *refused.error;

  cvtest::DroppingListener drop;
  t = Clock::now();
  auto timed_out = tcp_connect_with_timeout("127.0.0.1", drop.port());
  auto took = ms_since(t);
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.error, "TCP connect timed out (>2s)");
  ASSERT_TRUE(timed_out.ms);
  // The 10 ms below the 2 s limit allow for timer rounding. The bound on the whole call is looser
  // than the one on the reported time, since it includes the overhead around the connect.
  EXPECT_GE(*timed_out.ms, 1990u);
  EXPECT_LT(*timed_out.ms, 2500u);
  EXPECT_LT(took, 2800);
}

// http_ok means that a response arrived, not that its status was a success: 404 and 503 count just
// as 200 does, with http_error left unset.
TEST(ProbeEndpoint, AnyStatusIsAnAnswer) {
  Server s;
  s.svr().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  s.svr().Get("/unavailable", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // The first pair is spelled out because it fixes the element type; the plain braces after it are
  // converted to that type.
  for (auto [path, status] : {std::pair{"/ok", 200}, {"/missing", 404}, {"/unavailable", 503}}) {
    auto r = probe_endpoint("127.0.0.1", s.base() + path);
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.url, s.base() + path);
    EXPECT_TRUE(r.dns_ok);
    EXPECT_TRUE(r.http_ok) << path;
    EXPECT_EQ(r.http_status, status);
    EXPECT_FALSE(r.http_error);
    EXPECT_TRUE(r.http_ms);
    auto line = probe_summary_text(r);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(dns:OK\(\d+ms\)\|ipv4:127\.0\.0\.1\|http:OK\(\d+ms,)" +
                                                  std::to_string(status) + R"(\))")))
        << line;
  }
}

// The body stays open until the server is torn down or 10 s pass. A probe that read to the end of
// the body would therefore break the 3 s bound.
TEST(ProbeEndpoint, EndsAtTheResponseHead) {
  Server s;
  s.svr().Get("/slow", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&s](size_t, httplib::DataSink& sink) {
      // One byte goes out first, so the client sees a body that has begun but not ended.
      sink.write("x", 1);
      s.hold();  // the rest of the body never comes while the probe runs
      sink.done();
      return true;
    });
  });
  auto t = Clock::now();
  auto r = probe_endpoint("127.0.0.1", s.base() + "/slow");
  EXPECT_LT(ms_since(t), 3000);
  EXPECT_TRUE(r.http_ok);
  EXPECT_EQ(r.http_status, 200);
  ASSERT_TRUE(r.http_ms);
  EXPECT_LT(*r.http_ms, 3000u);
}

TEST(ProbeEndpoint, FailuresBecomeTexts) {
  // Nobody listens: connection failure, and the probe still reports its look-up.
  auto refused = probe_endpoint("127.0.0.1", "http://127.0.0.1:" + std::to_string(cvtest::closed_port()) + "/");
  // The look-up and the request are judged apart: the name resolves, the connection fails.
  // http_status stays unset as no response came, yet the time spent is kept.
  EXPECT_TRUE(refused.dns_ok);
  EXPECT_FALSE(refused.http_ok);
  EXPECT_FALSE(refused.http_status);
  EXPECT_TRUE(refused.http_ms);
  ASSERT_TRUE(refused.http_error);
  EXPECT_EQ(refused.http_error->rfind("TCP/TLS connection failed: ", 0), 0u) << *refused.http_error;

  // A name that does not resolve: both halves fail, the request is still made.
  auto unresolved = probe_endpoint(corvalith::testing::kUnresolvableName, "http://" + corvalith::testing::kUnresolvableName + "/");
  EXPECT_FALSE(unresolved.dns_ok);
  EXPECT_TRUE(unresolved.dns_error);
  EXPECT_FALSE(unresolved.http_ok);
  EXPECT_TRUE(unresolved.http_error);
  auto line = probe_summary_text(unresolved);
  // The look-up error is matched loosely because its text comes from the system. The request
  // reports an unresolved name under the same prefix as a refused connection.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(dns:FAIL\(.+\)\|http:FAIL\(\d+ms,TCP/TLS connection failed: .+\))")))
      << line;

  // Connected but no answer within the request limit.
  cvtest::SilentListener silent;
  auto preset = net::client_preset(net::ClientPreset::Probe);
  // Shortens the wait for this test. The kernel completes the connection to the silent listener,
  // so what runs out is the wait for a response.
  preset.timeout = 300ms;
  auto slow = probe_endpoint("127.0.0.1", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", preset);
  EXPECT_FALSE(slow.http_ok);
  EXPECT_EQ(slow.http_error, "Connection timed out (>10s)");
  ASSERT_TRUE(slow.http_ms);
  EXPECT_GE(*slow.http_ms, 290u);
}

// Results are filled in by hand, so the exact texts can be compared without a network.
TEST(ProbeSummary, OneLineForms) {
  EndpointResult r;
  r.host = "h";
  r.dns_ok = true;
  r.dns_ms = 12;
  r.resolved_ips = {"1.2.3.4", "2001:db8::1", "::ffff:5.6.7.8", "9.9.9.9"};
  r.http_ok = true;
  r.http_ms = 80;
  r.http_status = 200;
  EXPECT_EQ(probe_summary_text(r),
            "dns:OK(12ms)|ipv4:1.2.3.4,::ffff:5.6.7.8,9.9.9.9|ipv6:2001:db8::1,::ffff:5.6.7.8|http:OK(80ms,200)");

  r.resolved_ips = {"::1"};
  // A family without addresses loses its whole section. In "ipv6:::1" the first colon ends the
  // label and the other two belong to the address.
  EXPECT_EQ(probe_summary_text(r), "dns:OK(12ms)|ipv6:::1|http:OK(80ms,200)");

  EndpointResult f;
  f.dns_ms = 3;
  f.http_error = "Client build error: boom";  // no client: no time
  // The failed look-up's 3 ms do not appear, but a failed request does print a time, 0 when none
  // was taken. A missing error reads "unknown" here and "?" in the short form below.
  EXPECT_EQ(probe_summary_text(f), "dns:FAIL(unknown)|http:FAIL(0ms,Client build error: boom)");
  EXPECT_EQ(probe_summary_line({f}), std::vector<std::string>{"[dns:FAIL(?),http:FAIL(Client build error: boom)]"});
  f.dns_error = "gone";
  f.http_error.reset();
  f.http_ms = 7;
  EXPECT_EQ(probe_summary_text(f), "dns:FAIL(gone)|http:FAIL(7ms,unknown)");
  // The short form gives one string per endpoint, in input order, and puts the host before the
  // bracket; an empty host leaves the bracket alone.
  EXPECT_EQ(probe_summary_line({r, f}),
            (std::vector<std::string>{"h[dns:12ms,http:80ms/200]", "[dns:FAIL(gone),http:FAIL(?)]"}));
}

// Both forms carry the same fields, with null for unset values and [] for no addresses. They
// differ in order: to_json keeps the order of writing, to_value sorts the keys.
TEST(EndpointResultJson, TextAndValueForms) {
  EndpointResult r;
  r.host = "h";
  r.url = "https://h/";
  r.dns_ms = 4;
  r.dns_error = "no";
  EXPECT_EQ(to_compact(to_json(r)),
            R"({"host":"h","url":"https://h/","dnsOk":false,"dnsMs":4,"dnsError":"no","resolvedIps":[],)"
            R"("httpOk":false,"httpMs":null,"httpStatus":null,"httpError":null})");
  EXPECT_EQ(to_value(r).dump(),
            R"({"dnsError":"no","dnsMs":4,"dnsOk":false,"host":"h","httpError":null,"httpMs":null,)"
            R"("httpOk":false,"httpStatus":null,"resolvedIps":[],"url":"https://h/"})");
}

TEST(NetworkDiagnosticsReport, ProbesTheFiveServicesInOrder) {
  Server s;
  std::mutex m;
  std::vector<std::string> paths;
  s.svr().Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // Handlers run on the server's threads and can overlap, so the list needs the lock.
      std::lock_guard l(m);
      paths.push_back(req.path);
    }
    if (req.path == "/api/health") res.status = 503;
    else res.set_content("ok", "text/plain");
  });
  EnvGuard env;
  for (auto name : {"CORVALITH_METADATA_URL", "CORVALITH_FABRIC_META_URL", "CORVALITH_API_URL",
                    "CORVALITH_MODRINTH_CDN_URL", "CORVALITH_MODRINTH_API_URL"})
    env.set(name, s.base());
  auto capture = std::make_shared<Capture>();
  log::add_sink(capture);

  auto start = std::chrono::system_clock::now();
  auto d = network_diagnostics_report();
  // Cleared before the checks, so an assertion that leaves the test early cannot leave the sink
  // registered for later tests.
  log::clear_sinks();

  // The probes run side by side: the server sees them in any order, the report keeps the table's.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/api/health", "/mc/game/version_manifest_v2.json",
                                             std::string("/v2/project/") + std::string(kDiagnosticModrinthProject),
                                             "/v2/versions"}));
  ASSERT_EQ(d.endpoints.size(), 5u);
  std::vector<std::string> urls;
  for (const auto& e : d.endpoints) urls.push_back(e.url);
  EXPECT_EQ(urls, (std::vector<std::string>{s.base() + "/mc/game/version_manifest_v2.json", s.base() + "/v2/versions",
                                            s.base() + "/api/health", s.base() + "/",
                                            s.base() + "/v2/project/" + std::string(kDiagnosticModrinthProject)}));
  EXPECT_TRUE(d.all_ok);  // a 503 still counts as reachable
  // Index 2 is the "/api/health" row, the one the server answers with 503.
  EXPECT_EQ(d.endpoints[2].http_status, 503);
  std::regex piece(R"(127\.0\.0\.1\[dns:\d+ms,http:\d+ms/(200|503)\])");
  // The summary joins five such pieces with " | ". The 503 form must stand third, which also ties
  // the summary to the order of the rows.
  std::string p = R"(127\.0\.0\.1\[dns:\d+ms,http:\d+ms/200\])";
  std::string h = R"(127\.0\.0\.1\[dns:\d+ms,http:\d+ms/503\])";
  EXPECT_TRUE(std::regex_match(d.summary, std::regex(p + " \\| " + p + " \\| " + h + " \\| " + p + " \\| " + p)))
      << d.summary;

  // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written as +00:00,
  // not Z.
  std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(d.timestamp, stamp)) << d.timestamp;
  auto taken = corvalith::time::parse_rfc3339(d.timestamp);
  ASSERT_TRUE(taken.ok());
  // The millisecond of slack allows for a stamp cut to whole milliseconds: a start at .1239 s
  // could be printed as .123 and so seem earlier.
  EXPECT_GE(*taken + std::chrono::milliseconds(1), corvalith::time::DateTime::from_system(start));

  Json j = to_json(d);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "endpoints", "allOk", "summary"}));
  EXPECT_EQ(j["endpoints"][0]["url"], s.base() + "/mc/game/version_manifest_v2.json");

  auto msgs = capture->messages();
  // One opening line, one line for each of the five endpoints and one closing line make seven.
  ASSERT_GE(msgs.size(), 7u);
  EXPECT_EQ(msgs.front(), "Running network diagnostics...");
  // The pattern ends in a space: the error text would follow it, and a successful probe has none.
  EXPECT_TRUE(std::regex_match(msgs[1], std::regex("  127\\.0\\.0\\.1 \u2014 DNS: OK \\(\\d+ms\\), HTTP: OK \\(\\d+ms\\) ")))
      << msgs[1];
  EXPECT_EQ(msgs.back(), "Network diagnostics complete: " + d.summary);
}

TEST(NetworkDiagnosticsReport, TheFiveProbesRunAtTheSameTime) {
  // Each request is answered only once all five have come: probes made one after the other
  // would each wait out their 10 s limit instead.
  Server s;
  std::mutex m;
  std::condition_variable all_in;
  int arrived = 0;
  bool released = false;
  s.svr().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock l(m);
    ++arrived;
    all_in.notify_all();
    // The fifth arrival wakes the four waiting handlers. The 60 s wait is longer than a probe's
    // own limit, so serial probes would time out before being answered and fail the status check.
    all_in.wait_for(l, 60s, [&] { return arrived >= 5 || released; });
    res.set_content("ok", "text/plain");
  });
  EnvGuard env;
  for (auto name : {"CORVALITH_METADATA_URL", "CORVALITH_FABRIC_META_URL", "CORVALITH_API_URL",
                    "CORVALITH_MODRINTH_CDN_URL", "CORVALITH_MODRINTH_API_URL"})
    env.set(name, s.base());
  auto d = network_diagnostics_report();
  {
    std::lock_guard l(m);
    // Frees handlers still waiting after a failed run, so that shutting down the server does not
    // have to wait out their 60 s.
    released = true;
  }
  all_in.notify_all();
  ASSERT_EQ(d.endpoints.size(), 5u);
  for (const auto& e : d.endpoints) EXPECT_EQ(e.http_status, 200) << e.url << ": " << e.http_error.value_or("");
  EXPECT_TRUE(d.all_ok);
}

TEST(NetworkDiagnosticsReport, TheCommandAnswersTheCompactRecord) {
  Server s;
  s.svr().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  EnvGuard env;
  for (auto name : {"CORVALITH_METADATA_URL", "CORVALITH_FABRIC_META_URL", "CORVALITH_API_URL",
                    "CORVALITH_MODRINTH_CDN_URL", "CORVALITH_MODRINTH_API_URL"})
    env.set(name, s.base());
  lib::Registry registry;
  bind(registry);
  const lib::Handler* h = registry.handler("run_network_diagnostics");
  ASSERT_NE(h, nullptr);
  // Calls the registered handler directly with empty arguments, so the test covers the command's
  // name, its binding and the shape of its answer.
  auto answer = (*h)(lib::Args{}, lib::CallContext{});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["allOk"], true);
  ASSERT_EQ((*answer)["endpoints"].size(), 5u);
  std::vector<std::string> keys;
  for (auto it = (*answer)["endpoints"][0].begin(); it != (*answer)["endpoints"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "url", "dnsOk", "dnsMs", "dnsError", "resolvedIps", "httpOk",
                                            "httpMs", "httpStatus", "httpError"}));
  // Times are unsigned integers, and an error that did not occur is present as null instead of
  // being left out.
  EXPECT_TRUE((*answer)["endpoints"][0]["dnsMs"].is_number_unsigned());
  EXPECT_TRUE((*answer)["endpoints"][0]["httpError"].is_null());
}

TEST(NetworkDiagnosticsReport, AFailingRowIsRecordedAndTheRestProbed) {
  Server s;
  s.svr().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  EnvGuard env;
  for (auto name : {"CORVALITH_METADATA_URL", "CORVALITH_FABRIC_META_URL", "CORVALITH_API_URL",
                    "CORVALITH_MODRINTH_CDN_URL"})
    env.set(name, s.base());
  // Only the last service gets a name that cannot resolve; the other four still reach the server.
  env.set("CORVALITH_MODRINTH_API_URL", "http://" + corvalith::testing::kUnresolvableName);
  auto capture = std::make_shared<Capture>();
  log::add_sink(capture);
  auto d = network_diagnostics_report();
  log::clear_sinks();

  EXPECT_FALSE(d.all_ok);
  ASSERT_EQ(d.endpoints.size(), 5u);
  EXPECT_TRUE(d.endpoints[3].http_ok);
  const auto& bad = d.endpoints[4];
  EXPECT_EQ(bad.host, corvalith::testing::kUnresolvableName);
  EXPECT_FALSE(bad.dns_ok);
  EXPECT_TRUE(bad.resolved_ips.empty());
  ASSERT_TRUE(bad.http_error);
  // The log line ends with the request's error, not the look-up's.
  auto msgs = capture->messages();
  // Message 0 is the opening line, so endpoint 4 is described by message 5.
  ASSERT_EQ(msgs.size(), 7u);
  EXPECT_TRUE(msgs[5].find("DNS: FAIL") != std::string::npos) << msgs[5];
  // Tests for a suffix: with a 60-character line and a 20-character error, the comparison starts
  // at position 40. The size check comes first to keep that subtraction from wrapping below zero.
  EXPECT_TRUE(msgs[5].size() > bad.http_error->size() &&
              msgs[5].compare(msgs[5].size() - bad.http_error->size(), std::string::npos, *bad.http_error) == 0)
      << msgs[5];
  EXPECT_EQ(to_json(d)["endpoints"][4]["resolvedIps"], Json::array());
}

// ---- the download failure diagnosis ----

namespace {

// A Value iterates its keys in sorted order, so the expected lists are alphabetical. Comparing
// whole lists also catches keys that should be absent.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> k;
  for (auto it = v.begin(); it != v.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

TEST(DiagnoseNetwork, Signals) {
  cvtest::SilentListener host443;  // stands in for the host's port 443
  cvtest::SilentListener resolver;
  // Taken while both listeners hold their ports, so it differs from both.
  const uint16_t closed = cvtest::closed_port();
  struct Case {
    std::string name, url, api, resolver_port;
    uint16_t host_port;
    std::string signal;
  } cases[] = {
      {"all reachable", "https://127.0.0.1/file.jar", "http://127.0.0.1:1", std::to_string(resolver.port()),
       host443.port(), "network_ok"},
      {"host refuses", "https://127.0.0.1/file.jar", "http://127.0.0.1:1", std::to_string(resolver.port()), closed,
       "host_blocked_or_down"},
      {"resolver unreachable", "https://127.0.0.1/file.jar", "http://127.0.0.1:1", std::to_string(closed),
       host443.port(), "no_internet"},
      {"host name alone fails", "https://" + corvalith::testing::kUnresolvableName + "/a.jar", "http://127.0.0.1:1",
       std::to_string(resolver.port()), host443.port(), "dns_selective_failure"},
      {"path without scheme", "127.0.0.1/a.jar", "http://127.0.0.1:1", std::to_string(resolver.port()),
       host443.port(), "dns_selective_failure"},
      {"no name resolves", "https://" + corvalith::testing::kUnresolvableName + "/a.jar", "https://" + corvalith::testing::kUnresolvableName,
       std::to_string(resolver.port()), host443.port(), "dns_total_failure"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so one row's settings are undone before the next row starts.
    EnvGuard env;
    env.set("CORVALITH_API_URL", c.api);
    env.set("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:" + c.resolver_port);
    DiagnosisOptions o;
    // Replaces the fixed port 443 with one the test controls; the result is still reported under
    // "tcp_443".
    o.host_port = c.host_port;
    Value v = diagnose_network(c.url, o);
    SCOPED_TRACE(c.name + ": " + v.dump());
    EXPECT_EQ(v["signal"], c.signal);
    EXPECT_EQ(keys_of(v),
              (std::vector<std::string>{"dns", "dns_corvalith_api", "host", "internet", "signal", "tcp_443"}));
    EXPECT_EQ(v["host"], std::string(strip_http_scheme(c.url)));
    EXPECT_EQ(v["internet"]["note"],
              "TCP connect to 127.0.0.1:" + c.resolver_port + " (Cloudflare DNS) \u2014 if this fails, no internet at all");
    EXPECT_TRUE(v["tcp_443"]["ms"].is_number_unsigned());
    if (c.signal == "network_ok") {
      // The measured time is copied into the expected value, so the comparison is exact for
      // everything else.
      EXPECT_EQ(v["dns"], (Value{{"ips", {"127.0.0.1"}}, {"ms", v["dns"]["ms"]}, {"ok", true}}));
      EXPECT_EQ(keys_of(v["dns_corvalith_api"]), (std::vector<std::string>{"ips", "ms", "ok"}));
      EXPECT_EQ(keys_of(v["internet"]), (std::vector<std::string>{"ms", "note", "ok"}));
    }
    if (c.signal == "host_blocked_or_down") {
      EXPECT_EQ(keys_of(v["tcp_443"]), (std::vector<std::string>{"error", "ms", "ok"}));
      EXPECT_EQ(v["tcp_443"]["error"].get<std::string>().rfind("TCP connect failed: ", 0), 0u);
    }
    if (c.signal == "no_internet") EXPECT_EQ(keys_of(v["internet"]), (std::vector<std::string>{"error", "ms", "note", "ok"}));
    if (c.signal == "dns_selective_failure") {
      EXPECT_EQ(keys_of(v["dns"]), (std::vector<std::string>{"error", "ms", "ok"}));
      EXPECT_EQ(v["dns"]["ok"], false);
    }
    // A failed API look-up carries no "error" key, unlike a failed look-up of the download host.
    if (c.signal == "dns_total_failure")
      EXPECT_EQ(keys_of(v["dns_corvalith_api"]), (std::vector<std::string>{"ms", "ok"}));
  }
}

TEST(DiagnoseNetwork, LookUpsAndConnectionsRunInParallel) {
  // Serves as both the host and the resolver, so both connections run into their 2 s limit.
  cvtest::DroppingListener drop;
  EnvGuard env;
  env.set("CORVALITH_API_URL", "http://127.0.0.1:1");
  env.set("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:" + std::to_string(drop.port()));
  std::atomic<int> running{0}, peak{0};
  DiagnosisOptions o;
  o.host_port = drop.port();
  o.lookup = [&](const std::string& host) {
    int now = ++running;
    int seen = peak.load();
    // Raises the peak to this count unless it is already as high. A failed exchange reloads seen,
    // so the test repeats with the current value. With two overlapping look-ups the peak goes from
    // 0 to 1 to 2.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Keeps each look-up running long enough for the other one to overlap it.
    std::this_thread::sleep_for(300ms);
    --running;
    return resolve_host_timed(host);
  };
  auto t = Clock::now();
  Value v = diagnose_network("https://127.0.0.1/x", o);
  auto took = ms_since(t);
  EXPECT_EQ(peak.load(), 2);
  // 300 ms of look-ups side by side, then two 2 s limits side by side.
  EXPECT_LT(took, 3200);
  // Look-ups must finish before connections start: 300 ms plus 2 s is about 2300, while all four
  // at once would take about 2000. Serial connections would need about 4300 and break the upper
  // bound. Serial look-ups, at about 2600, would not, which is why the peak is checked too.
  EXPECT_GE(took, 2200);
  EXPECT_EQ(v["tcp_443"]["error"], "TCP connect timed out (>2s)");
  EXPECT_EQ(v["internet"]["error"], "TCP connect timed out (>2s)");
  // Both connections failed, and the missing internet takes precedence over the blocked host.
  EXPECT_EQ(v["signal"], "no_internet");
}

TEST(DiagnoseNetwork, ALookUpTaskWithoutResult) {
  cvtest::SilentListener listener;
  EnvGuard env;
  env.set("CORVALITH_API_URL", "http://127.0.0.1:1");
  env.set("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:" + std::to_string(listener.port()));
  DiagnosisOptions o;
  o.host_port = listener.port();
  // The exception must not leave diagnose_network. It becomes an entry with "error" and "ok" but
  // no "ms", since no timed result came back.
  o.lookup = [](const std::string&) -> DnsLookupResult { throw std::runtime_error("boom"); };
  Value v = diagnose_network("https://127.0.0.1/x", o);
  for (auto key : {"dns", "dns_corvalith_api"}) {
    EXPECT_EQ(keys_of(v[key]), (std::vector<std::string>{"error", "ok"})) << key;
    EXPECT_EQ(v[key]["ok"], false);
  }
  // Two failed look-ups decide the signal even though both connections can succeed.
  EXPECT_EQ(v["signal"], "dns_total_failure");
  EXPECT_EQ(v["tcp_443"]["ok"], true);  // the connection stage runs whatever the look-ups gave
}
