// The proxy of each transfer. When one of the proxy variables is set (http_proxy, https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY), libcurl reads them itself, no_proxy included. Without
// them, the desktop's proxy setting is asked for the transfer's address through GIO's proxy
// resolver (glib-networking: GNOME's org.gnome.system.proxy, or libproxy), and its answer
// (direct, http, https or socks) is given to libcurl.
//
// A look-up never takes longer than kLookupLimit: a resolver that does not answer in time (a
// PAC script that hangs) leaves the transfer without a proxy, and while it still owes that
// answer the next transfers do not wait for it. Thread-safe; the resolver's own work runs on a
// thread of this module, never on the caller's nor the window's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace corvalith::net {

inline constexpr std::chrono::milliseconds kLookupLimit{10'000};

// How one transfer reaches its server.
struct ProxyRoute {
  std::string authority;  // the proxy's "host:port" for texts (never its credentials); empty: none
  // An HTTP proxy that surely forwards this http request itself (no tunnel, and no no_proxy
  // entry that may send it past the proxy).
  bool forwards_plain = false;
};

// Whether a proxy variable is set (and not empty): then libcurl's reading of them decides.
bool proxy_variables_set();

// The proxy address libcurl takes for GIO's answer (its list of "direct://", "http://h:p",
// "socks5://h:p", ... in order of preference): the first libcurl can use, "" for direct; a
// list with none it can use counts as direct. Credentials are kept as GIO wrote them.
std::string curl_proxy_for(const std::vector<std::string>& answers);

// "host:port" of a proxy address, with libcurl's default port for its scheme when none is
// written; user and password left out.
std::string proxy_authority(std::string_view proxy);

// The desktop's answer for `url`, or nullopt when the resolver failed or gave none within
// `limit`. Blocks the caller at most `limit`.
std::optional<std::vector<std::string>> desktop_proxy_for(std::string_view url, std::chrono::milliseconds limit);

// Sets the proxy of `easy` (a CURL*) for `url`, before it runs, and answers the route taken.
// The desktop's resolver is asked for the address's scheme, host and port alone.
ProxyRoute route_through_proxy(void* easy, std::string_view url);

// "The proxy {host:port} refused the credentials" when the proxy of `route` refused them:
// its CONNECT answered 407 or 401 (`connect_code`), or, for a request it forwards itself, the
// answer is its own 407, or a 401 that no server behind it sent (no Via header). Else nullopt.
std::optional<std::string> proxy_refusal(const ProxyRoute& route, long connect_code, long status,
                                         const std::vector<Header>& head);

}  // namespace corvalith::net
