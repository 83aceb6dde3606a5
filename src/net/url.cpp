#include "net/url.h"
#include "core/ascii.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace corvalith::net {
namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part, or empty when the address has none.
std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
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
  if (s.find('\0') != std::string::npos) return fail("not an absolute address");
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK)
    return fail("not an absolute address: {}", curl_url_strerror(rc));
  UrlParts p;
  p.scheme = ascii::to_lower(part(h.get(), CURLUPART_SCHEME));
  p.host = ascii::to_lower(part(h.get(), CURLUPART_HOST));
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
    p.host = p.host.substr(1, p.host.size() - 2);
  const std::string port = part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::from_chars(port.data(), port.data() + port.size(), p.port);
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

bool url_within(std::string_view url, std::string_view base) {
  auto target = parse_url(url);
  auto bound = parse_url(base);
  if (!target || !bound || target->host.empty()) return false;
  return target->scheme == bound->scheme && target->host == bound->host && target->port == bound->port &&
         !target->has_user && path_within(target->path, bound->path);
}

bool path_within(std::string_view path, std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return true;
  if (path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace corvalith::net
