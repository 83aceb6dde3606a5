// The Microsoft account sign-in, command by command: the authorization address with PKCE,
// the sign-in window or local redirect server that catches the code, the token exchange and
// refresh, and the Xbox Live, XSTS and game services steps. The backend keeps nothing between
// the steps; the interface drives the chain. No token, code or verifier reaches a log line or
// standard output.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::oauth {

// Binds the sign-in chain: generate_oauth_url, open_oauth_webview, perform_microsoft_oauth,
// open_browser_url, exchange_code_for_tokens, refresh_microsoft_tokens, authenticate_xbox_live,
// authenticate_xsts, authenticate_minecraft and fetch_minecraft_profile.
void bind(lib::Registry& r);

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::oauth";

// ---- sign-in constants ----

// The public client identifier at Microsoft; CORVALITH_MSA_CLIENT_ID replaces it.
std::string client_id();
std::string authorize_endpoint();  // login base + "/oauth20_authorize.srf"
std::string desktop_redirect();    // login base + "/oauth20_desktop.srf"
std::string token_endpoint();      // login base + "/oauth20_token.srf"
inline constexpr std::string_view kScope = "XboxLive.signin offline_access";
// Protocol values of Xbox Live and the game services, not addresses we connect to.
inline constexpr std::string_view kXboxSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kGameRelyingParty = "rp://api.minecraftservices.com/";

// ---- encoding ----

// application/x-www-form-urlencoded: letters, digits and *-._ stay, space is "+", every
// other byte "%XX" in upper-case hex.
std::string form_encode(std::string_view s);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The query of an address (after "?", before "#") decoded into a map; a repeated key keeps
// its last value. Malformed escapes are kept as they stand.
std::map<std::string, std::string> parse_query(std::string_view url_or_query);
// Compares without an early exit, so that timing tells nothing about the expected value.
bool equal_constant_time(std::string_view a, std::string_view b);

// ---- authorization request with PKCE ----

// `n` characters drawn uniformly from A-Z a-z 0-9 with the OS-seeded secure generator.
std::string random_alphanumeric_string(size_t n);
// Base64url without padding of SHA-256(verifier): the S256 challenge.
std::string code_challenge(std::string_view verifier);

struct OAuthUrlResult {
  std::string url, state, code_verifier;
};
const rec::Record<OAuthUrlResult>& record_of(const OAuthUrlResult*);
OAuthUrlResult generate_oauth_url();
Json to_json(const OAuthUrlResult& r);  // {url, state, code_verifier}

// perform_microsoft_oauth's answer: the code the redirect brought.
struct OAuthCode {
  std::string code;
};
const rec::Record<OAuthCode>& record_of(const OAuthCode*);
Json to_json(const OAuthCode& c);  // {code}

// ---- token exchange and refresh ----

// Each top-level member as text: strings as they are, other values as compact JSON.
// Anything but an object gives the empty object. Keys come in ascending order.
Value flatten_token_response(const Value& answer);
Result<Value> exchange_code_for_tokens(const std::string& auth_code, const std::string& code_verifier);
Result<Value> refresh_microsoft_tokens(const std::string& refresh_token);

// ---- Xbox Live, XSTS and the game services ----
// Each answers the service's JSON answer as parsed (keys then in ascending order).

Result<Value> authenticate_xbox_live(const std::string& access_token);
Result<Value> authenticate_xsts(const std::string& xbl_token);
Result<Value> authenticate_minecraft(const std::string& xsts_token, const std::string& user_hash);
Result<Value> fetch_minecraft_profile(const std::string& access_token);

// ---- opening addresses ----

// http and https addresses only; "Failed to open browser: {}".
Status open_browser_url(const std::string& url);

}  // namespace corvalith::commands::oauth
