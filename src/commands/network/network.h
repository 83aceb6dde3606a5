// Network probes and diagnostics: where does a network failure lie (name service, reaching
// the host, the host's HTTP answer)? Nothing here fails or logs on its own behalf except the
// diagnostics report: every failure is a flag and a text inside the result.
//
// All calls block the calling thread (they are meant for tasks of the runtime); the name
// look-ups of dns_probe_task run on the runtime's blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"

namespace corvalith::net {
struct HttpClientConfig;
}

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::network {

// Binds run_network_diagnostics.
void bind(lib::Registry& r);

// Times are whole milliseconds of a monotonic clock, truncated.
struct DnsLookupResult {
  std::optional<uint64_t> ms;
  bool ok = false;
  std::optional<std::string> error;  // absent exactly when ok
  std::vector<std::string> ips;      // resolver order; empty when not ok
};

struct TcpCheckResult {
  std::optional<uint64_t> ms;
  bool ok = false;
  std::optional<std::string> error;  // "TCP connect timed out (>2s)" or "TCP connect failed: {}"
};

// Field order is the key order of the JSON text form.
struct EndpointResult {
  std::string host;
  std::string url;
  bool dns_ok = false;
  std::optional<uint64_t> dns_ms;
  std::optional<std::string> dns_error;
  std::vector<std::string> resolved_ips;
  bool http_ok = false;                   // any HTTP answer, whatever its status
  std::optional<uint64_t> http_ms;        // absent only when no client could be built
  std::optional<uint16_t> http_status;    // present exactly when http_ok
  std::optional<std::string> http_error;  // present exactly when !http_ok
};

// Text form (declared key order, nulls written) and value form (keys in byte order).
const rec::Record<EndpointResult>& record_of(const EndpointResult*);
Json to_json(const EndpointResult& r);
Value to_value(const EndpointResult& r);

inline constexpr std::chrono::milliseconds kTcpConnectLimit{2000};

// The host part of an http(s) URL (up to the first "/", a port kept); any other text whole.
// The answer is a part of the argument.
std::string_view strip_http_scheme(std::string_view url);

// System look-up of "host:443", timed. Blocks for the look-up, at most the probe client's
// connect time; a look-up still unanswered then fails as the resolver does when its name
// servers stay silent.
DnsLookupResult resolve_host_timed(std::string_view host);
// resolve_host_timed on the blocking pool. The future throws when the task ended without a
// result. `lookup` replaces the system look-up (tests).
std::future<DnsLookupResult> dns_probe_task(std::string host,
                                            std::function<DnsLookupResult(const std::string&)> lookup = {});

// A TCP connection to host:port (a name is resolved inside the attempt and its limit) under
// the 2 s limit; closed at once when it succeeds.
TcpCheckResult tcp_connect_with_timeout(std::string_view host, uint16_t port);
// Several attempts at once, each with its own limit; answers in the order given.
std::vector<TcpCheckResult> tcp_connect_all(const std::vector<std::pair<std::string, uint16_t>>& targets);

// Look-up of `host`, then a GET of `url` that ends at the response head.
EndpointResult probe_endpoint(std::string_view host, std::string_view url);
EndpointResult probe_endpoint(std::string_view host, std::string_view url, const net::HttpClientConfig& preset);

// probe_endpoint condensed into one line for failure logs:
// "dns:OK(12ms)|ipv4:1.2.3.4|http:OK(80ms,200)".
std::string probe_summary(std::string_view host, std::string_view url);
std::string probe_summary_text(const EndpointResult& r);

// ---- the diagnostics report ----

struct DiagnosticEndpoint {
  std::string host;
  std::string url;
};
// The five services, in probe order, from the endpoints in force.
std::vector<DiagnosticEndpoint> diagnostic_endpoints();
// The Modrinth project whose page the fifth row requests.
inline constexpr std::string_view kDiagnosticModrinthProject = "AANobbMI";

struct NetworkDiagnostics {
  std::string timestamp;  // UTC, taken after the last probe, "+00:00" offset
  std::vector<EndpointResult> endpoints;
  bool all_ok = false;
  std::string summary;
};
const rec::Record<NetworkDiagnostics>& record_of(const NetworkDiagnostics*);
Json to_json(const NetworkDiagnostics& d);

// One piece per entry: "host[dns:12ms,http:80ms/200]".
std::vector<std::string> probe_summary_line(const std::vector<EndpointResult>& results);

// Probes the five services at the same time; entries and log lines in table order. Never
// fails.
NetworkDiagnostics network_diagnostics_report();

// ---- the download failure diagnosis ----

// Test seams: the host's port and the look-up run inside each blocking-pool task.
struct DiagnosisOptions {
  uint16_t host_port = 443;
  std::function<DnsLookupResult(const std::string&)> lookup;
};

// Two look-ups in parallel (the URL's host, the maker's API host), then two TCP attempts in
// parallel (the host on 443, the public resolver on 53); a free-form object with the signal:
// "dns_selective_failure", "dns_total_failure", "host_blocked_or_down", "network_ok" or
// "no_internet". Logs nothing, never fails.
Value diagnose_network(std::string_view url, const DiagnosisOptions& options = {});

}  // namespace corvalith::commands::network
