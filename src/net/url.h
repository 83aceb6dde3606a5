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

// Whether `path` is `base` or lies below it, by whole segments ("/api" holds "/api/x", not
// "/apix"). An empty or "/" base holds every path.
bool path_within(std::string_view path, std::string_view base);

}  // namespace corvalith::net
