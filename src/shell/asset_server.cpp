/*
 * Turns a request path into a complete response from the embedded table. answer() derives the
 * lookup key, walks a chain of fallbacks, then either hands out the stored Brotli stream or
 * decodes the file. HTML served under a policy is rewritten on the way: the nonces put into the
 * body also go into the Content-Security-Policy header, next to the table's script hashes, so body
 * and header belong together and neither may be reused with another response.
 */
#include "shell/asset_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/ascii.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "shell/config.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell";

// Text after the last dot, or empty when that dot belongs to a directory: in "/v1.2/readme" the
// last slash comes after the last dot, so there is no extension.
std::string_view extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// The page's own remote bases, as JSON text escaped for an attribute value.
void fill_endpoints(std::string& page) {
  const size_t at = page.find(kEndpointsPlaceholder);
  if (at == std::string::npos) return;
  Json j = Json::object();
  j["api"] = net::base_url(net::Endpoint::MakerApi);
  j["files"] = net::base_url(net::Endpoint::MakerFiles);
  std::string escaped;
  // Escaped character by character into a second string, so the ampersands added here are not
  // escaped again.
  for (char c : to_compact(j)) {
    switch (c) {
      case '"':
        escaped += "&quot;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  page.replace(at, kEndpointsPlaceholder.size(), escaped);
}

// Replaces each occurrence with its own fresh nonce; answers the nonces in order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(make_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    at += nonces.back().size();
  }
  return nonces;
}

// Adds sources to one directive of the policy. With nothing to add it returns before creating the
// directive, because an explicit script-src or style-src stops default-src from applying to that
// kind of content.
void extend_directive(CspDirectives& policy, const std::string& name, const std::vector<std::string>& nonces,
                      const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const auto& d) { return d.first == name; });
  if (it == policy.end()) {
    policy.emplace_back(name, std::vector<std::string>{});
    it = std::prev(policy.end());
  }
  auto& sources = it->second;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) sources.push_back(h);
}

}  // namespace

// The first header whose name matches regardless of case, or null. The pointer goes into
// `headers`, so it is lost when that vector changes or the response ends.
const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return &v;
  return nullptr;
}

// Digits only, so the text fits into an HTML attribute and a policy source without escaping.
std::string make_nonce() { return std::to_string(random::u64()); }

std::string asset_key(std::string_view request_path) {
  std::string_view p = request_path;
  // Cut before decoding, so an encoded %3F or %23 stays part of the file name. Only a literal
  // trailing slash goes, too: "/docs/?x=1" becomes "/docs/" and then "/docs", while "/" becomes
  // empty and ends as "/index.html".
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::string raw = net::percent_decode(p);
  std::string key = utf8::mend(raw);
  if (key.empty()) return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::string content_type_for(std::string_view served_path, std::string_view bytes) {
  const std::string ext = ascii::to_lower(extension(served_path));
  if (ext != "svg") {
    struct Sig {
      std::string_view magic;
      const char* type;
    };
    static const Sig sigs[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {"wOF2", "font/woff2"},
        {"wOFF", "font/woff"},
        {std::string_view("\0asm", 4), "application/wasm"},
        {"%PDF-", "application/pdf"},
    };
    for (const auto& s : sigs)
      if (bytes.substr(0, s.magic.size()) == s.magic) return s.type;
    // WebP is a RIFF container whose bytes 4 to 7 hold a varying size, so the two tags around them
    // are compared separately.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  }
  static const std::pair<std::string_view, const char*> by_ext[] = {
      {"css", "text/css"},          {"html", "text/html"},
      {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"ico", "image/vnd.microsoft.icon"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"},   {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},         {"wav", "audio/wav"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"pdf", "application/pdf"},   {"bin", "application/octet-stream"},
  };
  for (const auto& [e, type] : by_ext)
    if (ext == e) return type;
  return "text/html";
}

// Keeps a reference to the table, which must outlive the server; the two strings are its own.
AssetServer::AssetServer(const AssetTable& table, std::string csp, std::string origin)
    : table_(table), csp_(std::move(csp)), origin_(std::move(origin)) {}

// The first "br" item in the list decides. For "gzip, br;q=0.5" the first item is skipped and the
// second leaves the parameter "q=0.5"; its 5 is neither a zero nor a dot, so the answer is true.
bool accepts_brotli(std::string_view value) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const size_t semi = item.find(';');
    std::string_view token = item.substr(0, semi);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (ascii::to_lower(token) != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string params = ascii::to_lower(item.substr(semi + 1));
    std::erase(params, ' ');
    // q=0, q=0.0, q=0.00 ... refuse it
    if (params.starts_with("q=0") && params.find_first_not_of("0.", 3) == std::string::npos) return false;
    return true;
  }
  return false;
}

bool is_hashed_asset(std::string_view path) {
  if (!path.starts_with("/assets/")) return false;
  std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  constexpr size_t kHash = 8;  // the bundler's content hash
  // At least one character, a dash and eight hash characters: in "index-CNlFlQxj" (14 characters)
  // the dash must stand at 14 - 8 - 1 = 5. It is checked by position because the hash may itself
  // contain dashes.
  if (stem.size() < kHash + 2 || stem[stem.size() - kHash - 1] != '-') return false;
  for (char c : stem.substr(stem.size() - kHash))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Tries the exact key, then key.html, key/index.html and the entry page. An unknown path therefore
// gets the entry page with status 200; 500 remains for a table without that page or a stream that
// cannot be decoded.
AssetResponse AssetServer::answer(std::string_view request_path, bool brotli_ok) const {
  const std::string key = asset_key(request_path);
  const EmbeddedAsset* found = find_asset(table_, key);
  if (!found) {
    found = find_asset(table_, key + ".html");
    if (found) log::debug(kTarget, "Asset `{}` not found; fallback to {}.html", key, key);
  }
  if (!found) {
    found = find_asset(table_, key + "/index.html");
    if (found) log::debug(kTarget, "Asset `{}` not found; fallback to {}/index.html", key, key);
  }
  if (!found) {
    found = find_asset(table_, "/index.html");
    if (found) log::debug(kTarget, "Asset `{}` not found; fallback to index.html", key);
  }
  // Only HTML under a non-empty policy is rewritten, which rules out sending its stored stream.
  const bool page = found && found->path.ends_with(".html") && !csp_.empty();
  if (found && brotli_ok && !page) {
    // Sent as stored: decoding and encoding it again on every request costs a lot of time.
    AssetResponse r;
    r.served_path = std::string(found->path);
    r.brotli_body = stored_stream(table_, *found);
    // Sixteen decoded bytes cover the longest check in content_type_for(), the 12 for WebP,
    // without decoding the whole file.
    r.content_type = content_type_for(found->path, decompress_prefix(table_, *found, 16));
    r.headers.emplace_back("Content-Encoding", "br");
    r.headers.emplace_back("Access-Control-Allow-Origin", origin_);
    return r;
  }
  std::optional<std::string> bytes;
  if (found) bytes = decompress(table_, *found);
  if (!bytes) {
    AssetResponse r;
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + key;
    return r;
  }

  AssetResponse r;
  r.body = std::move(*bytes);
  r.served_path = std::string(found->path);
  const std::string_view served = found->path;
  if (page) {
    fill_endpoints(r.body);
    const auto style_nonces = fill_nonces(r.body, kStyleNoncePlaceholder);
    const auto script_nonces = fill_nonces(r.body, kScriptNoncePlaceholder);
    std::vector<std::string> script_hashes;
    // The table-wide hashes go to every page; the next loop adds the inline scripts of the page
    // actually served, which after a fallback is not the requested path.
    for (size_t i = 0; i < table_.script_hash_count; ++i) script_hashes.emplace_back(table_.script_hashes[i]);
    for (size_t i = 0; i < table_.page_count; ++i)
      if (table_.pages[i].path == served)
        for (size_t k = 0; k < table_.pages[i].count; ++k) script_hashes.emplace_back(table_.pages[i].hashes[k]);
    // Parsed anew for each page, so that one response's nonces do not carry over into the next
    // policy.
    CspDirectives policy = parse_csp(csp_);
    extend_directive(policy, "script-src", script_nonces, script_hashes);
    extend_directive(policy, "style-src", style_nonces, {});
    r.headers.emplace_back("Content-Security-Policy", write_csp(policy));
  }
  r.content_type = content_type_for(served, r.body);
  r.headers.emplace_back("Access-Control-Allow-Origin", origin_);
  return r;
}

}  // namespace corvalith::shell
