// Absolute addresses taken apart by the same parser the HTTP client uses, so that a check
// made on the parts holds for the request that is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  uint16_t port = 0;   // the scheme's default when the address names none
  std::string path;    // dot segments removed; "/" at least
  bool has_user = false;
  std::string url;  // the whole address as the parser writes it back
};

// "not an absolute address" and the like for text that is none.
Result<UrlParts> parse_url(std::string_view text);

// `reference` (absolute, "//host/..." or a path) resolved against the absolute `base`, as the
// HTTP client resolves a redirect's Location.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// "scheme://host:port" of an absolute address (the port always written), for a bound that
// keeps a request's redirects on its own server; "" when the address cannot be read.
std::string origin_of(std::string_view url);

// Whether the absolute address `url` lies within `base`: the same scheme, host and port, no
// user name or password, and a path at or below the base's. False when either cannot be read.
bool url_within(std::string_view url, std::string_view base);

// Whether `path` is `base` or lies below it, by whole segments ("/api" holds "/api/x", not
// "/apix"). An empty or "/" base holds every path.
bool path_within(std::string_view path, std::string_view base);

}  // namespace corvalith::net
