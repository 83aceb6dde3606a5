/*
 * Probes a fixed table of five services and condenses the outcomes into one report. The report
 * function starts one blocking task per table row, collects the results through futures in table
 * order, and only then works out the overall flag, the summary line and the timestamp, since these
 * need the finished list. A record description maps the report to its JSON keys.
 */
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>

#include "commands/network/network.h"
#include "core/log.h"
#include "core/record.h"
#include "core/runtime.h"
#include "core/time.h"
#include "net/endpoints.h"

namespace corvalith::commands::network {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::network";

DiagnosticEndpoint row(net::Endpoint e, std::string path) { return {net::host(e), net::url(e, path)}; }

// A trailing Z becomes a numeric offset, so a time ending in 08:30:00Z ends in 08:30:00+00:00.
// Empty text, or text with another ending, passes unchanged.
std::string utc_stamp() {
  std::string at = time::to_rfc3339(time::now());
  if (!at.empty() && at.back() == 'Z') at.replace(at.size() - 1, 1, "+00:00");
  return at;
}

}  // namespace

std::vector<DiagnosticEndpoint> diagnostic_endpoints() {
  return {
      row(net::Endpoint::MetadataPrimary, "/mc/game/version_manifest_v2.json"),
      row(net::Endpoint::FabricMeta, "/v2/versions"),
      row(net::Endpoint::MakerApi, "/api/health"),
      row(net::Endpoint::ModrinthCdn, "/"),
      row(net::Endpoint::ModrinthApi, fmt::format("/v2/project/{}", kDiagnosticModrinthProject)),
  };
}

const rec::Record<NetworkDiagnostics>& record_of(const NetworkDiagnostics*) {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The unnamed pointer parameter only selects the overload.
  static const rec::Record<NetworkDiagnostics> r("NetworkDiagnostics",
                                                 {
                                                     rec::required("timestamp", &NetworkDiagnostics::timestamp),
                                                     rec::required("endpoints", &NetworkDiagnostics::endpoints),
                                                     rec::required("allOk", &NetworkDiagnostics::all_ok),
                                                     rec::required("summary", &NetworkDiagnostics::summary),
                                                 });
  return r;
}

Json to_json(const NetworkDiagnostics& d) { return rec::write(d); }

std::vector<std::string> probe_summary_line(const std::vector<EndpointResult>& results) {
  std::vector<std::string> pieces;
  for (const auto& r : results) {
    std::string dns = r.dns_ok ? fmt::format("dns:{}ms", r.dns_ms.value_or(0))
                               : fmt::format("dns:FAIL({})", r.dns_error.value_or("?"));
    std::string http = r.http_ok ? fmt::format("http:{}ms/{}", r.http_ms.value_or(0), r.http_status.value_or(0))
                                 : fmt::format("http:FAIL({})", r.http_error.value_or("?"));
    pieces.push_back(fmt::format("{}[{},{}]", r.host, dns, http));
  }
  return pieces;
}

NetworkDiagnostics network_diagnostics_report() {
  log::info(kTarget, "Running network diagnostics...");
  // The rows are probed at the same time, so that a network that answers nothing costs the
  // report one probe's time rather than five; their lines and entries keep the table's order.
  const auto endpoints = diagnostic_endpoints();
  std::vector<std::future<EndpointResult>> probes;
  for (const auto& e : endpoints) {
    auto promise = std::make_shared<std::promise<EndpointResult>>();
    probes.push_back(promise->get_future());
    // The task owns a copy of the row and a share of the promise, so neither depends on this loop
    // iteration still being in scope.
    runtime::spawn_blocking([promise, e] {
      try {
        promise->set_value(probe_endpoint(e.host, e.url));
      } catch (...) {
        // Hands the exception to the future, so that get() rethrows it on the reporting thread.
        promise->set_exception(std::current_exception());
      }
    });
  }
  NetworkDiagnostics d;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const auto& e = endpoints[i];
    EndpointResult r;
    {
      runtime::WaitScope waiting;
      r = probes[i].get();
    }
    // The HTTP error takes precedence over the DNS error, and with neither set the line ends in
    // empty text. This has to run before r is moved into the report.
    log::info(kTarget, "  {} \u2014 DNS: {} ({}ms), HTTP: {} ({}ms) {}", e.host, r.dns_ok ? "OK" : "FAIL",
              r.dns_ms.value_or(0), r.http_ok ? "OK" : "FAIL", r.http_ms.value_or(0),
              r.http_error ? *r.http_error : r.dns_error.value_or(""));
    d.endpoints.push_back(std::move(r));
  }
  d.all_ok = true;
  // Both halves count: a row with dns_ok false and http_ok true still turns the whole report to
  // false.
  for (const auto& r : d.endpoints) d.all_ok = d.all_ok && r.dns_ok && r.http_ok;
  d.summary = fmt::format("{}", fmt::join(probe_summary_line(d.endpoints), " | "));
  d.timestamp = utc_stamp();
  log::info(kTarget, "Network diagnostics complete: {}", d.summary);
  return d;
}

}  // namespace corvalith::commands::network
