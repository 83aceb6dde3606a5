/*
 * Works out why a host cannot be reached from two name look-ups and two TCP connections, and sums
 * them up in one signal word. The host and the maker's API are looked up, then the host and the
 * public resolver are connected to; comparing each pair separates trouble with one host from
 * trouble with the whole connection. The four probe results go into the answer next to the signal.
 */
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "commands/network/network.h"
#include "core/runtime.h"
#include "net/endpoints.h"

namespace corvalith::commands::network {
namespace {

// The display name of the public resolver of net::Endpoint::PublicResolver.
constexpr std::string_view kPublicResolverName = "Cloudflare DNS";
constexpr std::string_view kLookupTaskFailed = "DNS lookup task failed to complete";

struct ResolverAddress {
  std::string host;
  uint16_t port = 53;
};

// Port 53 holds unless the base URL names a port from 1 to 65535: name:8053 gives 8053, name:70000
// stays at 53. When there is a closing bracket, a colon counts only after it, so those inside a
// bracketed IPv6 address are not taken for a port.
ResolverAddress public_resolver() {
  ResolverAddress a;
  a.host = net::host(net::Endpoint::PublicResolver);
  std::string base = net::base_url(net::Endpoint::PublicResolver);
  if (auto p = base.find("://"); p != std::string::npos) base = base.substr(p + 3);
  auto close = base.rfind(']');
  auto colon = base.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    long port = std::strtol(base.c_str() + colon + 1, nullptr, 10);
    if (port > 0 && port < 65536) a.port = static_cast<uint16_t>(port);
  }
  return a;
}

// Takes the result out of the future, so it works once per task. A task that threw is reported
// with an error even if with_error is false.
Value lookup_object(std::future<DnsLookupResult>& task, bool with_error) {
  Value o = Value::object();
  DnsLookupResult r;
  try {
    runtime::WaitScope waiting;
    r = task.get();
  } catch (...) {
    o["ok"] = false;
    o["error"] = kLookupTaskFailed;
    return o;
  }
  o["ok"] = r.ok;
  if (r.ms) o["ms"] = *r.ms;
  if (with_error && !r.ok && r.error) o["error"] = *r.error;
  if (!r.ips.empty()) o["ips"] = r.ips;
  return o;
}

Value connection_object(const TcpCheckResult& r) {
  Value o = Value::object();
  o["ok"] = r.ok;
  o["ms"] = r.ms.value_or(0);
  if (!r.ok && r.error) o["error"] = *r.error;
  return o;
}

bool is_true(const Value& o) {
  auto it = o.find("ok");
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Value diagnose_network(std::string_view url, const DiagnosisOptions& options) {
  const std::string host(strip_http_scheme(url));

  auto dns_task = dns_probe_task(host, options.lookup);
  auto api_task = dns_probe_task(net::host(net::Endpoint::MakerApi), options.lookup);
  Value dns = lookup_object(dns_task, true);
  Value dns_api = lookup_object(api_task, false);

  const ResolverAddress resolver = public_resolver();
  // Results are read by position: 0 is the host, 1 the resolver.
  auto tcp = tcp_connect_all({{host, options.host_port}, {resolver.host, resolver.port}});
  Value tcp_443 = connection_object(tcp[0]);
  Value internet = connection_object(tcp[1]);
  internet["note"] = fmt::format("TCP connect to {}:{} ({}) \u2014 if this fails, no internet at all", resolver.host,
                                 resolver.port, kPublicResolverName);

  // DNS is judged first: a failed host look-up next to a good API look-up is
  // dns_selective_failure, whatever the connections say. The signal has to be chosen before the
  // values are moved into the answer below.
  std::string signal;
  if (!is_true(dns) && is_true(dns_api))
    signal = "dns_selective_failure";
  else if (!is_true(dns))
    signal = "dns_total_failure";
  else if (!is_true(tcp_443) && is_true(internet))
    signal = "host_blocked_or_down";
  else if (is_true(internet))
    signal = "network_ok";
  else
    signal = "no_internet";

  Value out = Value::object();
  out["host"] = host;
  out["signal"] = signal;
  out["dns"] = std::move(dns);
  out["dns_corvalith_api"] = std::move(dns_api);
  out["tcp_443"] = std::move(tcp_443);
  out["internet"] = std::move(internet);
  return out;
}

}  // namespace corvalith::commands::network
