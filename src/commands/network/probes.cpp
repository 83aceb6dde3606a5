/*
 * Measures how far a connection to a host gets: name look-up, TCP connect, HTTP response head. An
 * endpoint probe runs a timed look-up and then a request on the calling thread, and stores both
 * outcomes side by side in one result. The TCP checks instead run as small asynchronous attempts
 * on an io_context private to the call, which returns once all of them have ended. Failures of
 * look-ups, connections and requests become flags and texts in the results, which the summary
 * functions turn into log lines.
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include <fmt/ranges.h>
#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/network/network.h"
#include "core/record.h"
#include "core/runtime.h"
#include "net/http.h"
#include "net/http_presets.h"
#include "platform/name_lookup.h"

namespace corvalith::commands::network {
namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates, so 12.9 ms counts as 12 and anything under a millisecond as 0.
uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The buffer starts zeroed, so an address family other than IPv4 or IPv6 yields an empty string,
// which resolve_host_timed leaves out of its list.
std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// A look-up that cannot answer costs a probe at most the probe client's connect time, as its
// request's own look-up does.
std::chrono::milliseconds lookup_limit() { return net::client_preset(net::ClientPreset::Probe).connect_timeout; }

// One connection attempt on `io`: look-up, connect, close; the timer abandons it at the limit,
// the look-up included. `done` runs once with the outcome.
class TcpAttempt : public std::enable_shared_from_this<TcpAttempt> {
 public:
  TcpAttempt(asio::io_context& io, std::function<void(TcpCheckResult)> done)
      : io_(io), socket_(io), timer_(io), done_(std::move(done)) {}

  // The attempt must already be owned by a shared_ptr, or shared_from_this() throws. Each handler
  // keeps a reference to it, so the caller may drop its own. The timer is armed before the look-up
  // starts, which puts look-up and connect under one shared limit.
  void start(const std::string& host, uint16_t port) {
    start_ = Clock::now();
    auto self = shared_from_this();
    timer_.expires_after(kTcpConnectLimit);
    timer_.async_wait([self](const asio::error_code& ec) {
      if (ec) return;  // cancelled: the attempt ended first
      // finish() marks the attempt as ended and stores the timeout. Closing the socket then aborts
      // a connect still in progress; its handler sees finished_ and returns, and io.run() has
      // nothing left to wait for.
      self->finish(false, "TCP connect timed out (>2s)");
      asio::error_code ignored;
      self->socket_.close(ignored);
    });
    // No address_configured filter: a machine with only loopback configured still reaches
    // 127.0.0.1, and an unusable address family just fails over to the next address.
    lookup_ = platform::start_lookup(host, port, AF_UNSPEC, [self](platform::LookupResult found) {
      // Posting moves the work onto the thread that runs io_, so finished_ and the socket need no
      // lock. Until this post the look-up is no work of the io_context; the pending timer is what
      // keeps io.run() from returning early.
      asio::post(self->io_, [self, found = std::move(found)] { self->resolved(found); });
    });
  }

 private:
  void resolved(const platform::LookupResult& found) {
    // The limit may have passed between the look-up's answer and this handler.
    if (finished_) return;
    if (!found.ok()) return finish(false, "TCP connect failed: " + found.error_text());
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& a : found.addresses) {
      asio::ip::tcp::endpoint e;
      // An address longer than the endpoint's storage would overrun it in the memcpy, so it is
      // skipped.
      if (a.length > e.capacity()) continue;
      std::memcpy(e.data(), a.address(), a.length);
      e.resize(a.length);
      endpoints.push_back(e);
    }
    auto self = shared_from_this();
    // Tries the addresses in order until one accepts. They share what is left of the limit: after
    // a 500 ms look-up, about 1500 ms remain for all of them together. An empty list arrives in
    // the handler as an error.
    asio::async_connect(socket_, endpoints, [self](const asio::error_code& cec, const asio::ip::tcp::endpoint&) {
      if (self->finished_) return;
      if (cec) return self->finish(false, "TCP connect failed: " + cec.message());
      asio::error_code ignored;
      self->socket_.close(ignored);
      self->finish(true, {});
    });
  }

  // Every outcome ends here, and finished_ lets only the first one through, so done_ runs once
  // even if the timeout and the connect complete close together.
  void finish(bool ok, std::string error) {
    if (finished_) return;
    finished_ = true;
    // Without the cancel, io.run() would sit out the rest of the limit: a connect that took 30 ms
    // would still hold the caller for 2000 ms.
    timer_.cancel();
    // Nothing of this attempt may reach `io_` once it has ended: the io_context ends with the call.
    if (lookup_) lookup_->abandon();
    TcpCheckResult r;
    r.ms = elapsed_ms(start_);
    r.ok = ok;
    if (!ok) r.error = std::move(error);
    done_(std::move(r));
  }

  // Held by reference, so the io_context has to outlive the attempt.
  asio::io_context& io_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<platform::PendingLookup> lookup_;
  std::function<void(TcpCheckResult)> done_;
  Clock::time_point start_;
  bool finished_ = false;  // only touched by handlers of the one io_context thread
};

}  // namespace

const rec::Record<EndpointResult>& record_of(const EndpointResult*) {
  static const rec::Record<EndpointResult> r("EndpointResult",
                                             {
                                                 rec::required("host", &EndpointResult::host),
                                                 rec::required("url", &EndpointResult::url),
                                                 rec::required("dnsOk", &EndpointResult::dns_ok),
                                                 rec::optional("dnsMs", &EndpointResult::dns_ms),
                                                 rec::optional("dnsError", &EndpointResult::dns_error),
                                                 rec::required("resolvedIps", &EndpointResult::resolved_ips),
                                                 rec::required("httpOk", &EndpointResult::http_ok),
                                                 rec::optional("httpMs", &EndpointResult::http_ms),
                                                 rec::optional("httpStatus", &EndpointResult::http_status),
                                                 rec::optional("httpError", &EndpointResult::http_error),
                                             });
  return r;
}

Json to_json(const EndpointResult& r) { return rec::write(r); }

Value to_value(const EndpointResult& r) { return Value(to_json(r)); }

std::string_view strip_http_scheme(std::string_view url) {
  std::string_view rest;
  if (url.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else if (url.rfind("http://", 0) == 0)
    rest = url.substr(7);
  else
    return url;
  return rest.substr(0, rest.find('/'));
}

DnsLookupResult resolve_host_timed(std::string_view host) {
  DnsLookupResult r;
  const auto start = Clock::now();
  const platform::LookupResult found = platform::lookup_host(host, 443, lookup_limit());
  // Taken before the outcome is checked, so a failed look-up also reports how long it took.
  r.ms = elapsed_ms(start);
  if (!found.ok()) {
    r.error = found.error_text();
    return r;
  }
  for (const auto& a : found.addresses) {
    std::string text = address_text(a.address());
    if (!text.empty()) r.ips.push_back(std::move(text));
  }
  // A look-up that succeeds without one printable address counts as a failure, which keeps ok and
  // error mutually exclusive.
  if (r.ips.empty())
    r.error = "No addresses resolved";
  else
    r.ok = true;
  return r;
}

std::future<DnsLookupResult> dns_probe_task(std::string host,
                                            std::function<DnsLookupResult(const std::string&)> lookup) {
  auto promise = std::make_shared<std::promise<DnsLookupResult>>();
  auto future = promise->get_future();
  // Host and look-up function are moved into the task, so the caller's arguments may be gone by
  // the time it runs. An exception from either look-up reaches whoever calls get() on the future.
  runtime::spawn_blocking([promise, host = std::move(host), lookup = std::move(lookup)] {
    try {
      promise->set_value(lookup ? lookup(host) : resolve_host_timed(host));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

std::vector<TcpCheckResult> tcp_connect_all(const std::vector<std::pair<std::string, uint16_t>>& targets) {
  // A private io_context run on this thread: the attempts proceed together and nothing
  // outlives the call.
  asio::io_context io;
  // Sized before any attempt starts, so each callback writes to its own fixed slot and the answers
  // keep the order of the targets whichever finishes first.
  std::vector<TcpCheckResult> results(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    auto attempt = std::make_shared<TcpAttempt>(io, [&results, i](TcpCheckResult r) { results[i] = std::move(r); });
    attempt->start(targets[i].first, targets[i].second);
  }
  runtime::WaitScope waiting;
  // Returns when no timer, connect or posted handler is left, and so the callbacks' reference to
  // results stays valid. Two silent targets cost about 2 s together, not 4. With no targets it
  // returns at once.
  io.run();
  return results;
}

TcpCheckResult tcp_connect_with_timeout(std::string_view host, uint16_t port) {
  return tcp_connect_all({{std::string(host), port}}).front();
}

EndpointResult probe_endpoint(std::string_view host, std::string_view url) {
  return probe_endpoint(host, url, net::client_preset(net::ClientPreset::Probe));
}

EndpointResult probe_endpoint(std::string_view host, std::string_view url, const net::HttpClientConfig& preset) {
  EndpointResult r;
  r.host = std::string(host);
  r.url = std::string(url);
  // The outcome does not decide whether the request is made: the HTTP half runs after a failed
  // look-up too, so the two flags can differ.
  DnsLookupResult dns = resolve_host_timed(host);
  r.dns_ok = dns.ok;
  r.dns_ms = dns.ms;
  r.dns_error = dns.error;
  r.resolved_ips = std::move(dns.ips);

  auto client = net::build_http_client(preset);
  if (!client.ok()) {
    r.http_error = fmt::format("Client build error: {}", client.error());
    return r;
  }
  net::HttpRequest request;
  request.url = r.url;
  net::StreamHandlers handlers;
  std::optional<uint64_t> head_ms;
  long status = 0;
  const auto start = Clock::now();
  // Records the time to the response head, then returns false to end the transfer there.
  handlers.on_head = [&](const net::HttpResponse& head) {
    head_ms = elapsed_ms(start);
    status = head.status;
    return false;  // the body is never read
  };
  handlers.on_chunk = [](std::string_view) { return true; };
  auto reply = (*client)->stream(request, handlers);
  // Without a head this is the time until the request failed.
  r.http_ms = head_ms ? *head_ms : elapsed_ms(start);
  if (reply.ok()) {
    // An answer with status 404 or 503 also counts, because it shows that the host was reached.
    r.http_ok = true;
    r.http_status = static_cast<uint16_t>(status ? status : reply.response.status);
    return r;
  }
  const auto& e = *reply.error;
  switch (e.kind) {
    case net::HttpErrorKind::Timeout:
      r.http_error = "Connection timed out (>10s)";
      break;
    case net::HttpErrorKind::Connect:
      r.http_error = fmt::format("TCP/TLS connection failed: {}", e.text);
      break;
    case net::HttpErrorKind::Request:
      r.http_error = fmt::format("Request error: {}", e.text);
      break;
    default:
      r.http_error = e.text;
      break;
  }
  return r;
}

std::string probe_summary_text(const EndpointResult& r) {
  std::vector<std::string> pieces;
  if (r.dns_ok) {
    pieces.push_back(fmt::format("dns:OK({}ms)", r.dns_ms.value_or(0)));
    std::vector<std::string> v4, v6;
    for (const auto& ip : r.resolved_ips) {
      // Sorted by character: a dot marks IPv4 text, a colon IPv6 text. A family without addresses
      // gets no piece at all.
      if (ip.find('.') != std::string::npos) v4.push_back(ip);
      if (ip.find(':') != std::string::npos) v6.push_back(ip);
    }
    if (!v4.empty()) pieces.push_back(fmt::format("ipv4:{}", fmt::join(v4, ",")));
    if (!v6.empty()) pieces.push_back(fmt::format("ipv6:{}", fmt::join(v6, ",")));
  } else {
    pieces.push_back(fmt::format("dns:FAIL({})", r.dns_error.value_or("unknown")));
  }
  // A failure carries its time too. When no client could be built http_ms is absent, and the piece
  // reads "http:FAIL(0ms,Client build error: ...)".
  if (r.http_ok)
    pieces.push_back(fmt::format("http:OK({}ms,{})", r.http_ms.value_or(0), r.http_status.value_or(0)));
  else
    pieces.push_back(fmt::format("http:FAIL({}ms,{})", r.http_ms.value_or(0), r.http_error.value_or("unknown")));
  return fmt::format("{}", fmt::join(pieces, "|"));
}

std::string probe_summary(std::string_view host, std::string_view url) {
  return probe_summary_text(probe_endpoint(host, url));
}

}  // namespace corvalith::commands::network
