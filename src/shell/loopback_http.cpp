/*
 * Turns the text of a request's head into a RequestHead and the status and headers of an answer
 * back into text. parse_request_head does the strict part: it splits the request line, then walks
 * the header lines once, checking each and setting the fields for body length, connection and
 * expectation on the way. The target stays undecoded in the result; target_path and query_value
 * take it apart later, and cookie_value does the same for a Cookie header's value. Nothing is kept
 * between calls, so the functions need no order among themselves.
 */
#include "shell/loopback_http.h"

#include "core/ascii.h"
#include "net/http.h"
#include "net/url.h"

namespace corvalith::shell::loopback {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// Whether a comma-separated header value lists `token` (case folded).
bool lists(std::string_view value, std::string_view token) {
  // With "keep-alive, Close" and the token "close", the first item ends at index 10 and does not
  // match; the rest, " Close", is trimmed and matches.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (ascii::iequals(ascii::trim_ows(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// The pointer leads into `headers` and is good only as long as that entry stays in place.
const std::string* RequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

Result<RequestHead> parse_request_head(std::string_view text) {
  RequestHead head;
  size_t eol = text.find("\r\n");
  const std::string_view line = text.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces pass: in "GET / HTTP/1.1" they stand at 3 and 5. With fewer, sp2 is npos; a
  // third is refused here.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return fail("malformed request line");
  head.method = std::string(line.substr(0, sp1));
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(head.method)) return fail("malformed method");
  if (head.target.empty() || head.target.front() != '/') return fail("the target must be a path");
  // Compared as unsigned: where char is signed, bytes from 0x80 up are negative and would be taken
  // for control characters.
  for (char c : head.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("malformed target");
  if (version == "HTTP/1.0")
    head.http10 = true;
  else if (version != "HTTP/1.1")
    return fail("unsupported HTTP version");
  head.keep_alive = !head.http10;

  bool has_length = false, has_host = false;
  // `eol` is the line break before the next header line; npos means the last line is done, so a
  // lone request line skips the loop.
  while (eol != std::string_view::npos) {
    const size_t from = eol + 2;
    eol = text.find("\r\n", from);
    const std::string_view h = text.substr(from, eol == std::string_view::npos ? std::string_view::npos : eol - from);
    if (h.empty()) continue;
    const size_t colon = h.find(':');
    // A folded line begins with a space or a tab, which no token contains, so it fails here, as
    // does a space before the colon.
    if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) return fail("malformed header line");
    std::string name = ascii::to_lower(h.substr(0, colon));
    const std::string_view value = ascii::trim_ows(h.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return fail("malformed header value");
    if (name == "content-length") {
      // Eighteen digits stay below 10^18, which fits 64 bits, so std::stoull below cannot throw.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("malformed Content-Length");
      const uint64_t n = std::stoull(std::string(value));
      if (has_length && n != head.content_length) return fail("two Content-Length values");
      head.content_length = n;
      has_length = true;
    } else if (name == "transfer-encoding") {
      head.chunked = true;
    } else if (name == "host") {
      if (has_host) return fail("two Host headers");
      has_host = true;
    } else if (name == "connection") {
      // "close" is tested first and so wins over "keep-alive" in the same value.
      if (lists(value, "close"))
        head.keep_alive = false;
      else if (head.http10 && lists(value, "keep-alive"))
        head.keep_alive = true;
    } else if (name == "expect") {
      // A 1.0 client may not know the interim answer: its expectation is ignored.
      head.expects_continue = !head.http10 && ascii::iequals(value, "100-continue");
    }
    // Moves `name` away, so this must follow the comparisons above. Repeated headers are kept in
    // the order sent.
    head.headers.emplace_back(std::move(name), std::string(value));
  }
  return head;
}

std::string target_path(std::string_view target) {
  // The cut at "?" comes before the decoding, so an encoded one stays in the path: "/a%3Fb?x=1"
  // gives "/a?b".
  return net::percent_decode(target.substr(0, target.find('?')), false);
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t eq = item.find('=');
    // The first match wins. For "x=1&t", asking for "t" gives an empty string, not nullopt:
    // present without a value differs from absent.
    if (net::percent_decode(item.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : net::percent_decode(item.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const size_t end = cookies.find(';');
    const std::string_view item = ascii::trim_ows(cookies.substr(0, end));
    // The size test keeps the index in range, and the "=" keeps the name "tok" from matching
    // "token=1".
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return std::string(item.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return {};
}

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::optional<uint64_t> length, bool close) {
  std::string out = "HTTP/1.1 " + net::status_text(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace corvalith::shell::loopback
