/*
 * Exposes the sign-in steps as named commands that take text arguments and answer JSON. Each
 * handler reads its arguments by name, calls one function and converts the result, so the command
 * and argument names are the contract with the callers. The steps build on each other: a code is
 * exchanged for Microsoft tokens, which lead through Xbox Live and XSTS to the Minecraft token and
 * profile.
 */
#include <nlohmann/json.hpp>

#include "commands/oauth/oauth.h"
#include "commands/oauth/webview.h"
#include "lib/command.h"

namespace corvalith::commands::oauth {

namespace {

// Passes an error on unchanged and converts only a successful value.
Result<Json> as_json(Result<Value> v) {
  if (!v) return std::move(v).take_error();
  return Json(*v);
}

}  // namespace

void bind(lib::Registry& r) {
  r.bind("generate_oauth_url",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return to_json(generate_oauth_url()); });
  r.bind("open_oauth_webview", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string code, open_oauth_webview(a.text("oauthUrl"), a.text("expectedState")));
    // Answers the code as a plain string, whereas perform_microsoft_oauth wraps it in an object
    // with the key "code".
    return Json(code);
  });
  // Waits up to 300 s for the browser's redirect: never on the window's thread.
  r.bind_blocking("perform_microsoft_oauth", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string code, perform_microsoft_oauth(a.text("state")));
    return to_json(OAuthCode{std::move(code)});
  });
  r.bind("open_browser_url", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(open_browser_url(a.text("url")));
    // Success has no payload, so the answer is null.
    return Json(nullptr);
  });
  r.bind("exchange_code_for_tokens", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // The verifier has to be the one generated together with the URL that produced this code, or
    // the challenge sent earlier will not match.
    return as_json(exchange_code_for_tokens(a.text("authCode"), a.text("codeVerifier")));
  });
  r.bind("refresh_microsoft_tokens", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return as_json(refresh_microsoft_tokens(a.text("refreshToken")));
  });
  r.bind("authenticate_xbox_live", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return as_json(authenticate_xbox_live(a.text("accessToken")));
  });
  r.bind("authenticate_xsts", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return as_json(authenticate_xsts(a.text("xblToken")));
  });
  r.bind("authenticate_minecraft", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return as_json(authenticate_minecraft(a.text("xstsToken"), a.text("userHash")));
  });
  r.bind("fetch_minecraft_profile", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return as_json(fetch_minecraft_profile(a.text("accessToken")));
  });
}

}  // namespace corvalith::commands::oauth
