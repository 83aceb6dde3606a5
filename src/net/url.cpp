/*
 * Wraps libcurl's URL API for parsing and resolving addresses, and builds on it a check that one
 * address stays inside another. parse_url feeds origin_of and url_within. The latter compares the
 * parsed parts, then runs both paths through server_path, which decodes once through
 * percent_decode before it removes dot segments. Paths on which servers may disagree are refused
 * by ambiguous_path instead of being interpreted. Nothing is kept between calls.
 */
#include "net/url.h"
#include "core/ascii.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

namespace corvalith::net {
namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part, or empty when the address has none.
std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  // The string belongs to libcurl, so it is copied and then given back with curl_free. A part that
  // is absent and one that fails to read both come out empty.
  char* out = nullptr;
  if (curl_url_get(h, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view text) {
  Handle h(curl_url(), curl_url_cleanup);
  if (!h) return fail("out of memory");
  const std::string s(text);
  // c_str() ends at the first NUL, so libcurl would judge a shorter address than the caller
  // passed.
  if (s.find('\0') != std::string::npos) return fail("not an absolute address");
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK)
    return fail("not an absolute address: {}", curl_url_strerror(rc));
  UrlParts p;
  p.scheme = ascii::to_lower(part(h.get(), CURLUPART_SCHEME));
  p.host = ascii::to_lower(part(h.get(), CURLUPART_HOST));
  // "[::1]" is kept as "::1"; origin_of puts the brackets back when it finds a colon in the host.
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  const std::string port = part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // from_chars leaves p.port at 0 when the port text is empty or does not parse.
  std::from_chars(port.data(), port.data() + port.size(), p.port);
  // Read without CURLU_URLDECODE, so escapes such as "%2f" are still in the path for server_path
  // and ambiguous_path to see.
  p.path = part(h.get(), CURLUPART_PATH);
  if (p.path.empty()) p.path = "/";
  p.has_user = !part(h.get(), CURLUPART_USER).empty() || !part(h.get(), CURLUPART_PASSWORD).empty();
  p.url = part(h.get(), CURLUPART_URL);
  return p;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  Handle h(curl_url(), curl_url_cleanup);
  if (!h) return fail("out of memory");
  const std::string b(base), r(reference);
  if (b.find('\0') != std::string::npos || r.find('\0') != std::string::npos) return fail("not an address");
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, b.c_str(), 0); rc != CURLUE_OK)
    return fail("not an absolute address: {}", curl_url_strerror(rc));
  // A second URL set on a handle holding one resolves it as a relative reference.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, r.c_str(), CURLU_URLENCODE); rc != CURLUE_OK)
    return fail("not an address: {}", curl_url_strerror(rc));
  std::string out = part(h.get(), CURLUPART_URL);
  if (out.empty()) return fail("not an address");
  return out;
}

std::string origin_of(std::string_view url) {
  auto p = parse_url(url);
  if (!p || p->host.empty()) return {};
  const bool v6 = p->host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", p->scheme, v6 ? "[" : "", p->host, v6 ? "]" : "", p->port);
}

// Any doubt ends in false. With the base path "/api", "/api/..%2fadmin" passes the check as
// written, but server_path makes it "/admin" and it is refused. Merging matters too:
// "/api//..%2fx" reads as "/api/x" with its empty segment kept, but as "/x" once that is dropped,
// so both readings must stay inside.
bool url_within(std::string_view url, std::string_view base) {
  auto target = parse_url(url);
  auto bound = parse_url(base);
  if (!target || !bound || target->host.empty()) return false;
  if (target->scheme != bound->scheme || target->host != bound->host || target->port != bound->port ||
      target->has_user || !path_within(target->path, bound->path) || ambiguous_path(target->path))
    return false;
  // As the server will read it too, with and without its empty segments merged.
  for (bool merge : {false, true})
    if (!path_within(server_path(target->path, merge), server_path(bound->path, merge))) return false;
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters, so a "%4" at the end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skipping the digits keeps this to a single pass: "%252e" gives "%2e", not ".". A "%2B"
        // also stays "+" even with plus_is_space.
        i += 2;
        continue;
      }
    }
    out += plus_is_space && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

std::string server_path(std::string_view path, bool merge_slashes) {
  // Decoding comes before the split, so a "%2f" separates segments like a written slash. The views
  // in kept point into this string, which must outlive them.
  const std::string decoded = percent_decode(path);
  // Dot segments go as RFC 3986 removes them; "." and ".." at the end leave a closing "/".
  std::vector<std::string_view> kept;
  bool closing_slash = false;
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    // Reset for each segment, so that just the last one decides: "/a/b/.." ends as "/a/", while
    // "/a/../b" ends as "/b".
    closing_slash = false;
    if (segment == ".") {
      closing_slash = true;
    } else if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!kept.empty()) kept.pop_back();
      closing_slash = true;
    } else if (!(merge_slashes && segment.empty() && !last)) {
      // An empty last segment is kept even when merging, which preserves the closing slash of
      // "/a/".
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& segment : kept) {
    out.push_back('/');
    out.append(segment);
  }
  if (closing_slash || out.empty()) out.push_back('/');
  return out;
}

bool ambiguous_path(std::string_view path) {
  const std::string decoded = percent_decode(path);
  if (path.find('\\') != std::string_view::npos || decoded.find('\\') != std::string::npos) return true;
  // Searches the text already decoded once, so what is found here is an escape that was itself
  // escaped. Lower case lets "%2E" match as well.
  const std::string lower = ascii::to_lower(decoded);
  for (std::string_view escape : {"%2e", "%2f", "%5c"})
    if (lower.find(escape) != std::string::npos) return true;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const size_t semicolon = segment.find(';');
    if (semicolon != std::string_view::npos) {
      // Just the text before the first ";" counts: "..;x" is caught, "file;v=1" is not.
      const std::string_view name = segment.substr(0, semicolon);
      if (name == "." || name == "..") return true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

bool path_within(std::string_view path, std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return true;
  if (path.substr(0, base.size()) != base) return false;
  // The size comparison must come first, since path[base.size()] is past the end when both are
  // equal.
  return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace corvalith::net
