// The Microsoft account token endpoint: the code exchange and the refresh.
#include <nlohmann/json.hpp>

#include "commands/oauth/oauth.h"
#include "core/fs.h"
#include "core/log.h"
#include "net/http_presets.h"
#include "net/url.h"

namespace corvalith::commands::oauth {

namespace {

// The message patterns of one operation, so that exchange and refresh can share post_token_form.
// The initializers are positional, so a new field needs its text at the same place in both tables.
// Each pattern takes one argument; for received it is the byte count.
struct Texts {
  std::string_view send, warn, status, read, received, parse_log, parse, keys, done;
};

constexpr Texts kExchange{"Failed to send token exchange request: {}",
                          "OAuth token exchange failed - Status: {}",
                          "OAuth token exchange failed: {}",
                          "Failed to read response text: {}",
                          "OAuth response received ({} bytes)",
                          "JSON parse error for OAuth response: {}",
                          "Failed to parse token exchange response: {}",
                          "Parsed OAuth response keys: {}",
                          "OAuth token exchange complete, keys: {}"};
constexpr Texts kRefresh{"Failed to send refresh token request: {}",
                         "Refresh token failed - Status: {}",
                         "Refresh token failed: {}",
                         "Failed to read refresh response text: {}",
                         "Refresh response received ({} bytes)",
                         "Refresh JSON parse error: {}",
                         "Failed to parse refresh token response: {}",
                         "Parsed refresh response keys: {}",
                         "Token refresh complete, keys: {}"};

// Lists member names only, so the log shows the shape of an answer without its token values.
// Anything but an object gives "[]".
std::string key_list(const Value& v) {
  std::string out = "[";
  if (v.is_object()) {
    bool first = true;
    for (const auto& [k, _] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += fs::debug_quoted_text(k);
    }
  }
  return out + "]";
}

// The pattern is picked at run time, which fmt accepts only through fmt::runtime. A malformed
// pattern therefore shows up as an exception when the message is built, not as a compile error.
std::string fmt_runtime(std::string_view f, std::string_view arg) { return fmt::format(fmt::runtime(f), arg); }

// Sends the form, then sorts the outcome in order: transport error, status outside 200 to 299,
// unparsable body, and last the flattened answer. Each failure takes its text from `t`, except a
// client that cannot be built, whose own error is passed on.
Result<Value> post_token_form(const std::string& form, const Texts& t) {
  auto client = net::build_http_client(net::client_preset(net::ClientPreset::SignIn));
  if (!client) return std::move(client).take_error();
  net::HttpRequest req;
  req.method = "POST";
  req.url = token_endpoint();
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form;
  // The form holds the code or the refresh token: a redirect may not take it elsewhere.
  req.redirects_within = net::origin_of(req.url);
  net::HttpReply reply = (*client)->send(req);
  if (!reply.ok()) {
    // A decoding error gets the "read" text; the other transport errors count as a failed send.
    if (reply.error->kind == net::HttpErrorKind::Decode) return fail(fmt_runtime(t.read, reply.error->text));
    return fail(fmt_runtime(t.send, reply.error->text));
  }
  const long status = reply.response.status;
  if (status < 200 || status > 299) {
    // The body may describe the refused grant; it stays out of the log and the answer.
    const std::string st = net::status_text(status);
    log::warn(kLogTarget, "{}", fmt_runtime(t.warn, st));
    return fail(fmt_runtime(t.status, st));
  }
  const std::string& body = reply.response.body;
  log::debug(kLogTarget, "{}", fmt::format(fmt::runtime(t.received), body.size()));
  auto parsed = parse_json(body);
  if (!parsed) {
    log::error(kLogTarget, "{}", fmt_runtime(t.parse_log, parsed.error()));
    return fail(fmt_runtime(t.parse, parsed.error()));
  }
  // Parentheses matter: with braces nlohmann may wrap the value in a one-element array, which
  // flatten_token_response would turn into an empty object.
  const Value answer(*parsed);
  log::debug(kLogTarget, "{}", fmt_runtime(t.keys, key_list(answer)));
  Value flat = flatten_token_response(answer);
  log::debug(kLogTarget, "{}", fmt_runtime(t.done, key_list(flat)));
  return flat;
}

}  // namespace

Value flatten_token_response(const Value& answer) {
  Value out = Value::object();
  if (!answer.is_object()) return out;
  // A string is taken out with get, as to_compact would add quotes around it. {"expires_in": 3600,
  // "token_type": "bearer"} becomes {"expires_in": "3600", "token_type": "bearer"}, so callers
  // must convert numbers back themselves.
  for (const auto& [k, v] : answer.items()) out[k] = v.is_string() ? v.get<std::string>() : to_compact(v);
  return out;
}

// The verifier has to be the one whose challenge went into the authorization address, or the
// server refuses the code. redirect_uri names the desktop page, the same address
// open_oauth_webview hands to its watcher.
Result<Value> exchange_code_for_tokens(const std::string& auth_code, const std::string& code_verifier) {
  return post_token_form(form_encode({{"client_id", client_id()},
                                      {"code", auth_code},
                                      {"grant_type", "authorization_code"},
                                      {"redirect_uri", desktop_redirect()},
                                      {"code_verifier", code_verifier}}),
                         kExchange);
}

// Needs neither code nor verifier, as the refresh token stands for the earlier grant. The answer
// may bring a new refresh token, which the caller has to store, since nothing is kept here.
Result<Value> refresh_microsoft_tokens(const std::string& refresh_token) {
  return post_token_form(form_encode({{"client_id", client_id()},
                                      {"refresh_token", refresh_token},
                                      {"grant_type", "refresh_token"},
                                      {"redirect_uri", desktop_redirect()},
                                      {"scope", std::string(kScope)}}),
                         kRefresh);
}

}  // namespace corvalith::commands::oauth
