// The HTTP/1.1 text of the loopback transport: a request's head read strictly, the parts of
// its target, and the head of an answer. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvalith::shell::loopback {

struct RequestHead {
  std::string method;
  std::string target;  // as sent: path and query
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  uint64_t content_length = 0;
  bool chunked = false;           // a Transfer-Encoding was sent (this transport takes none)
  bool keep_alive = true;         // HTTP/1.1 without "Connection: close"
  bool expects_continue = false;  // "Expect: 100-continue" on a 1.1 request

  // The value of the first header `name` (lower case), or null.
  const std::string* header(std::string_view name) const;
};

// Reads the text before the blank line that ends a head ("GET / HTTP/1.1\r\nHost: x\r\n...").
// Refuses what a careful server refuses: a bad request line, a target not beginning with "/",
// another version than 1.0 or 1.1, folded or nameless header lines, two different
// Content-Length values or one that is no number, two Host headers.
Result<RequestHead> parse_request_head(std::string_view text);

// The target's path, percent-decoded (bytes as they decode).
std::string target_path(std::string_view target);
// The value of query parameter `name`, percent-decoded ("+" is a space); nullopt when absent.
std::optional<std::string> query_value(std::string_view target, std::string_view name);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(std::string_view cookies, std::string_view name);

// "HTTP/1.1 200 OK\r\n", the given headers, Content-Length (unless `length` is nullopt) and
// "Connection: close" when `close`, then the blank line.
std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::optional<uint64_t> length, bool close);

}  // namespace corvalith::shell::loopback
