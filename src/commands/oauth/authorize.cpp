// Sign-in constants, the form encoding, and the authorization address with PKCE.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "commands/oauth/oauth.h"
#include "core/random.h"
#include "core/record.h"
#include "net/endpoints.h"
#include "platform/platform.h"

namespace corvalith::commands::oauth {

std::string client_id() {
  // A variable that is set but empty counts as unset.
  if (const char* v = std::getenv("CORVALITH_MSA_CLIENT_ID"); v && *v) return v;
  return "00000000402b5328";
}
std::string authorize_endpoint() { return net::url(net::Endpoint::MicrosoftLogin, "/oauth20_authorize.srf"); }
std::string desktop_redirect() { return net::url(net::Endpoint::MicrosoftLogin, "/oauth20_desktop.srf"); }
std::string token_endpoint() { return net::url(net::Endpoint::MicrosoftLogin, "/oauth20_token.srf"); }

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. The unsigned type
// matters for the table index: byte 0xE9 splits into 14 and 9 and gives "%E9", while a negative
// char would index before the table.
std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // After the first pair out holds at least "=", so testing for empty text is enough to place
    // the separators.
    if (!out.empty()) out += '&';
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

namespace {

std::string form_decode(std::string_view s) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Inverse of form_encode for spaces; a literal plus arrives as "%2B" and is handled by the
      // next branch.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      // "%41" gives 4 << 4 | 1 = 0x41, the letter A. An escape that is cut short or has a non-hex
      // digit stays as written, so "100%" decodes to itself.
      out += static_cast<char>(hexval(s[i + 1]) << 4 | hexval(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Takes a whole URL or a bare query. The fragment is cut first, so a "?" or "=" inside it plays no
// part; text with neither character gives an empty map.
std::map<std::string, std::string> parse_query(std::string_view s) {
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  if (auto q = s.find('?'); q != std::string_view::npos)
    s = s.substr(q + 1);
  else if (s.find('=') == std::string_view::npos)
    return {};
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    auto amp = s.find('&');
    std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view{} : s.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not break it
    // up. Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". A key without "="
    // gets an empty value.
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // When a key is repeated, the last value wins.
    out[std::move(key)] = std::move(value);
  }
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths. Only the length can end the comparison early; the position
  // of a differing byte does not affect the time. Two empty texts compare equal.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_alphanumeric_string(size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    uint32_t v = 0;
    random::bytes(&v, sizeof v);
    // Rejection keeps every symbol equally likely.
    const uint32_t top = v >> 26;
    // The top six bits give 0 to 63, and 62 and 63 are drawn again. Taking the remainder instead
    // would make "A" and "B" twice as likely as the other symbols.
    if (top < 62) out += kAlphabet[top];
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // 32 digest bytes need 4 * ((32 + 2) / 3) = 44 characters. EVP_EncodeBlock also writes a
  // terminating zero, which lands on the string's own terminator.
  std::string b64(4 * ((sizeof digest + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, sizeof digest);
  b64.resize(static_cast<size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  // Switches to the URL alphabet of base64. With the single "=" of padding removed, the challenge
  // is 43 characters long.
  for (char& c : b64) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return b64;
}

// The URL carries only the challenge, while the verifier goes back to the caller, who must keep it
// for the token exchange. The state is likewise returned, so that the redirect can be matched to
// this request. Both are fresh on each call.
OAuthUrlResult generate_oauth_url() {
  OAuthUrlResult r;
  r.state = random_alphanumeric_string(32);
  r.code_verifier = random_alphanumeric_string(64);
  const std::string challenge = code_challenge(r.code_verifier);
  r.url = authorize_endpoint() + "?" +
          form_encode({{"client_id", client_id()},
                       {"response_type", "code"},
                       {"redirect_uri", desktop_redirect()},
                       {"scope", std::string(kScope)},
                       {"code_challenge", challenge},
                       {"code_challenge_method", "S256"},
                       {"state", r.state},
                       {"prompt", "select_account"}});
  return r;
}

const rec::Record<OAuthUrlResult>& record_of(const OAuthUrlResult*) {
  static const rec::Record<OAuthUrlResult> r("OAuthUrlResult",
                                             {
                                                 rec::required("url", &OAuthUrlResult::url),
                                                 rec::required("state", &OAuthUrlResult::state),
                                                 rec::required("code_verifier", &OAuthUrlResult::code_verifier),
                                             });
  return r;
}

const rec::Record<OAuthCode>& record_of(const OAuthCode*) {
  static const rec::Record<OAuthCode> r("OAuthCode", {rec::required("code", &OAuthCode::code)});
  return r;
}

Json to_json(const OAuthUrlResult& r) { return rec::write(r); }
Json to_json(const OAuthCode& c) { return rec::write(c); }

Status open_browser_url(const std::string& url) {
  if (auto st = platform::open_url(url); !st) return fail("Failed to open browser: {}", st.error());
  return {};
}

}  // namespace corvalith::commands::oauth
