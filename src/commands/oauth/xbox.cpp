// Xbox Live user authentication, XSTS, and the game services login and profile.
#include <nlohmann/json.hpp>

#include "commands/oauth/oauth.h"
#include "core/log.h"
#include "net/endpoints.h"
#include "net/http_presets.h"
#include "net/url.h"

namespace corvalith::commands::oauth {

namespace {

// Patterns for one service step, filled by position. warn and failure take two arguments, status
// and body; send and parse take one; start and success take none.
struct Texts {
  std::string_view start, send, warn, failure, parse, success;
};

constexpr Texts kXbox{"Authenticating with Xbox Live...",        "Xbox Live request failed: {}",
                      "Xbox Live failed - Status: {}, Body: {}", "Xbox Live authentication failed: {} - {}",
                      "Failed to parse Xbox Live response: {}",  "Xbox Live authentication successful"};
constexpr Texts kXsts{"Authenticating with XSTS...",        "XSTS request failed: {}",
                      "XSTS failed - Status: {}, Body: {}", "XSTS authentication failed: {} - {}",
                      "Failed to parse XSTS response: {}",  "XSTS authentication successful"};
constexpr Texts kGame{"Authenticating with Minecraft Services...",    "Minecraft authentication request failed: {}",
                      "Minecraft auth failed - Status: {}, Body: {}", "Minecraft authentication failed: {} - {}",
                      "Failed to parse Minecraft response: {}",       "Minecraft authentication successful"};
constexpr Texts kProfile{"Fetching Minecraft profile...",
                         "Minecraft profile request failed: {}",
                         "Profile fetch failed - Status: {}, Body: {}",
                         "Minecraft profile fetch failed: {} - {}",
                         "Failed to parse Minecraft profile response: {}",
                         "Minecraft profile fetch successful"};

// The shared path of all four steps: log the start, send, check the status, parse. It does not log
// success; callers do that, which lets the profile step write its details first.
Result<Value> call_service(const net::HttpRequest& req, const Texts& t) {
  log::info(kLogTarget, "{}", t.start);
  auto client = net::build_http_client(net::client_preset(net::ClientPreset::SignIn));
  if (!client) return std::move(client).take_error();
  // Tokens travel in these requests: a redirect may not take them to another server.
  net::HttpRequest bounded = req;
  bounded.redirects_within = net::origin_of(req.url);
  net::HttpReply reply = (*client)->send(bounded);
  if (!reply.ok()) return fail(fmt::format(fmt::runtime(t.send), reply.error->text));
  const long status = reply.response.status;
  if (status < 200 || status > 299) {
    const std::string st = net::status_text(status);
    log::warn(kLogTarget, "{}", fmt::format(fmt::runtime(t.warn), st, reply.response.body));
    // The error text is all the caller gets, so the service's own explanation travels in it beside
    // the status.
    return fail(fmt::format(fmt::runtime(t.failure), st, reply.response.body));
  }
  auto parsed = parse_json(reply.response.body);
  if (!parsed) return fail(fmt::format(fmt::runtime(t.parse), parsed.error()));
  // Parentheses, since braces could wrap the parsed answer in a one-element array.
  return Value(*parsed);
}

// Builds the request for the three token steps; the profile step sets up its own, as it has no
// body and carries a bearer token instead.
net::HttpRequest json_post(std::string url, const Value& body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = to_compact(body);
  return req;
}

}  // namespace

// First step after the Microsoft token. The ticket is the access token behind a "d=" prefix, so
// "abc" is sent as "d=abc". The answer is returned whole and unchecked; the caller must take from
// it the token that authenticate_xsts needs.
Result<Value> authenticate_xbox_live(const std::string& access_token) {
  Value body = {{"Properties",
                 {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + access_token}, {"SiteName", std::string(kXboxSiteName)}}},
                {"RelyingParty", std::string(kXboxRelyingParty)},
                {"TokenType", "JWT"}};
  auto r = call_service(json_post(net::url(net::Endpoint::XboxUserAuth, "/user/authenticate"), body), kXbox);
  if (r) log::info(kLogTarget, "{}", kXbox.success);
  return r;
}

Result<Value> authenticate_xsts(const std::string& xbl_token) {
  // Value::array states outright that the single token is a list, instead of leaving a one-element
  // brace list to nlohmann's interpretation. The relying party names the game services, because
  // the resulting token is meant for them and not for Xbox Live itself.
  Value body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Value::array({xbl_token})}}},
                {"RelyingParty", std::string(kGameRelyingParty)},
                {"TokenType", "JWT"}};
  auto r = call_service(json_post(net::url(net::Endpoint::XboxXsts, "/xsts/authorize"), body), kXsts);
  if (r) log::info(kLogTarget, "{}", kXsts.success);
  return r;
}

Result<Value> authenticate_minecraft(const std::string& xsts_token, const std::string& user_hash) {
  // The user hash goes before the semicolon and the XSTS token after it: hash "123" and token
  // "abc" give "XBL3.0 x=123;abc". The double braces are needed too, as a single pair around two
  // strings would build the array ["identityToken", "..."] instead of an object.
  Value body = {{"identityToken", "XBL3.0 x=" + user_hash + ";" + xsts_token}};
  auto r =
      call_service(json_post(net::url(net::Endpoint::GameServices, "/authentication/login_with_xbox"), body), kGame);
  if (r) log::info(kLogTarget, "{}", kGame.success);
  return r;
}

// The access token here is the one from the game services login, not the Microsoft one. A status
// outside 200 to 299 comes back as an error before any field is looked at.
Result<Value> fetch_minecraft_profile(const std::string& access_token) {
  net::HttpRequest req;
  req.url = net::url(net::Endpoint::GameServices, "/minecraft/profile");
  // An empty value keeps the client's default Accept off the request.
  req.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", ""}};
  auto r = call_service(req, kProfile);
  if (!r) return r;
  const Value& p = *r;
  // The checks below serve only the log lines. `p` is const, and nlohmann's const operator[] must
  // not be used with a missing key, so each access is preceded by contains().
  if (p.is_object()) {
    if (p.contains("id") && p.contains("name"))
      log::info(kLogTarget, "Profile fetched - Name: {}, UUID: {}", to_compact(p["name"]), to_compact(p["id"]));
    if (p.contains("skins") && p["skins"].is_array()) {
      // Counts all entries, including those the loop below passes over for lacking a state or url.
      log::info(kLogTarget, "{} skin(s) found", p["skins"].size());
      for (const auto& s : p["skins"])
        if (s.is_object() && s.contains("state") && s.contains("url"))
          log::debug(kLogTarget, "  Skin: state={}, url={}", to_compact(s["state"]), to_compact(s["url"]));
    }
  }
  // Reached for any JSON answer with a good status, even one without id or name, so the caller has
  // to check for those fields.
  log::info(kLogTarget, "{}", kProfile.success);
  return r;
}

}  // namespace corvalith::commands::oauth
