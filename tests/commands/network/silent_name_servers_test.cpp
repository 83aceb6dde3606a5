// The program's name look-ups on a machine whose name servers never answer (a network that
// swallows packets): each ends at its own limit. The resolver alone gives up there only
// after five tries of 30 s, so every bound below catches a look-up that waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/network/network.h"
#include "commands/servers/status_ping.h"
#include "net/http.h"
#include "net/json_request.h"
#include "test_env.h"
#include "support/silent_name_servers.h"

using namespace corvalith;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Well past every limit below, well short of the resolver's own 150 s.
constexpr auto kSilentBound = 60s;

constexpr const char* kSilentResolverText = "Temporary failure in name resolution";

std::string silent_url(std::string_view path = "/") {
  return "https://" + std::string(cvtest::kSilentName) + std::string(path);
}

// Set for a test, restored after it.
using SilentEnv = corvalith::testing::ScopedEnvs;

}  // namespace

TEST(SilentNameServers, LookUpsEndAtTheirLimit) {
  if (!cvtest::inside_silent_name_servers()) return;

  // The system's configuration stays the source: the hosts file answers, the name server is asked.
  auto from_file = commands::network::resolve_host_timed(cvtest::kHostsFileName);
  EXPECT_TRUE(from_file.ok) << from_file.error.value_or("");
  EXPECT_EQ(from_file.ips, std::vector<std::string>{"127.0.0.1"});
  auto localhost = commands::network::resolve_host_timed("localhost");
  EXPECT_TRUE(localhost.ok) << localhost.error.value_or("");
  EXPECT_EQ(cvtest::silent_name_server_queries(), 0u);

  auto start = Clock::now();
  auto dns = commands::network::resolve_host_timed(cvtest::kSilentName);
  EXPECT_LT(Clock::now() - start, kSilentBound);
  EXPECT_FALSE(dns.ok);
  EXPECT_EQ(dns.error, kSilentResolverText);
  EXPECT_TRUE(dns.ips.empty());
  EXPECT_GT(cvtest::silent_name_server_queries(), 0u);

  // The connection check's 2 s limit holds its look-up too.
  start = Clock::now();
  auto tcp = commands::network::tcp_connect_with_timeout(cvtest::kSilentName, 443);
  EXPECT_LT(Clock::now() - start, kSilentBound);
  EXPECT_EQ(tcp.error, "TCP connect timed out (>2s)");

  // The server ping: its service-record look-up asks the silent server, then its address
  // look-up ends at the connect limit.
  commands::servers::PingOptions ping;
  ping.srv.public_resolvers = {};
  ping.srv.timeout = 1s;
  ping.connect_timeout = 1s;
  start = Clock::now();
  auto pinged = commands::servers::ping_server_status(cvtest::kSilentName, 25565, ping);
  EXPECT_LT(Clock::now() - start, kSilentBound);
  ASSERT_FALSE(pinged.ok());
  EXPECT_EQ(pinged.error(), std::string("Failed to resolve address: ") + kSilentResolverText);
}

TEST(SilentNameServers, RequestsEndAtTheirConnectLimit) {
  if (!cvtest::inside_silent_name_servers()) return;
  net::HttpClientConfig preset;
  preset.timeout = 120s;
  preset.connect_timeout = 1s;
  auto client = net::build_http_client(preset);
  ASSERT_TRUE(client.ok());

  auto start = Clock::now();
  auto reply = (*client)->get(silent_url());
  EXPECT_LT(Clock::now() - start, kSilentBound);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->kind, net::HttpErrorKind::Timeout) << reply.error->text;
  EXPECT_TRUE(reply.error->unreachable);

  // The retrying request keeps every attempt, each ended at that limit.
  std::vector<uint32_t> retries;
  net::JsonRetryOptions options;
  options.max_retries = 2;
  options.on_retry = [&](uint32_t attempt, uint32_t) { retries.push_back(attempt); };
  net::RetryClock no_waits;
  no_waits.scale = 0;
  start = Clock::now();
  auto got = net::http_get_json_text_with_retry(
      **client, silent_url("/doc.json"), "Silent document", options,
      [](std::string_view) { return Status{}; }, no_waits);
  EXPECT_LT(Clock::now() - start, kSilentBound);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Silent document: Connection timed out (attempt 3/3)");
  EXPECT_EQ(retries, (std::vector<uint32_t>{1, 2}));
}

TEST(SilentNameServers, DiagnosticsEndWithinAProbe) {
  if (!cvtest::inside_silent_name_servers()) return;
  SilentEnv env;
  for (auto name : {"CORVALITH_METADATA_URL", "CORVALITH_FABRIC_META_URL", "CORVALITH_API_URL",
                    "CORVALITH_MODRINTH_CDN_URL", "CORVALITH_MODRINTH_API_URL"})
    env.set(name, silent_url(""));
  env.set("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:53");  // nothing listens on TCP

  // One probe is a look-up and a request of 10 s each, the five side by side.
  auto start = Clock::now();
  auto report = commands::network::network_diagnostics_report();
  EXPECT_LT(Clock::now() - start, 90s);
  ASSERT_EQ(report.endpoints.size(), 5u);
  for (const auto& e : report.endpoints) {
    EXPECT_EQ(e.dns_error, kSilentResolverText);
    EXPECT_EQ(e.http_error, "Connection timed out (>10s)");
  }
  EXPECT_FALSE(report.all_ok);

  // The download failure diagnosis: two look-ups side by side, then two connections.
  start = Clock::now();
  Value diagnosis = commands::network::diagnose_network(silent_url("/file.jar"));
  EXPECT_LT(Clock::now() - start, kSilentBound);
  EXPECT_EQ(diagnosis["signal"], "dns_total_failure");
  EXPECT_EQ(diagnosis["dns"]["error"], kSilentResolverText);
  EXPECT_EQ(diagnosis["tcp_443"]["error"], "TCP connect timed out (>2s)");
}
