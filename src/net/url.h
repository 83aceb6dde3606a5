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
// user name or password, and a path at or below the base's, as written and as a server reads
// it (server_path, with and without merged slashes), that no server reads another way
// (ambiguous_path). False when either cannot be read.
bool url_within(std::string_view url, std::string_view base);

// Whether some servers read `path` as another path than server_path does: it holds a
// backslash (raw or escaped; taken for "/"), a dot segment with a ";" parameter ("..;", read
// as ".."), or an escape that a second decoding makes a dot, slash or backslash ("%252e").
bool ambiguous_path(std::string_view path);

// `s` with every well-formed percent-escape decoded once (a malformed one stays as written), and
// with `plus_is_space` each '+' a space, as a query's form encoding writes it.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// A path as a server reads it: its percent-escapes decoded once ("%2e", "%2E" and "%2f" are
// the characters themselves; "%252e" becomes the text "%2e"), then its dot segments removed
// (RFC 3986), with `merge_slashes` its empty segments dropped first as some servers do.
std::string server_path(std::string_view path, bool merge_slashes = false);

// Whether `path` is `base` or lies below it, by whole segments ("/api" holds "/api/x", not
// "/apix"). An empty or "/" base holds every path.
bool path_within(std::string_view path, std::string_view base);

}  // namespace corvalith::net
