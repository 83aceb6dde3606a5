/*
 * Checks the Microsoft sign-in chain, from the address a browser opens to the game profile, by
 * comparing exact request bodies, results and log lines. The first tests call the helpers directly
 * and use an openssl process to recompute the challenge. The SigninChain fixture starts a loopback
 * server and points the service addresses at it through environment variables, so the calls run as
 * usual but land on scripted replies. In the full walk the Token of one answer is the input of the
 * next call. Captured logs are searched both for lines that must appear and for token text that
 * must not.
 */
#include "commands/oauth/oauth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <future>
#include <set>

#include "lib/command.h"
#include "lib/dispatcher.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace corvalith::commands::oauth {
namespace {

using test::FixtureServer;
using test::Reply;

// Gives back the command's standard output. The exit status is dropped and a pipe that cannot be
// opened gives an empty string, so a failed command shows up as a mismatch in the caller's
// comparison.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Splits without decoding and keeps the order, so a caller can check how each value was encoded
// and where it stands. For "?a=1&b=2" the first '&' is at 3, which gives a=1, then the search
// restarts at 4 and gives b=2.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  // With no '?' in the address, find gives npos and npos + 1 wraps to 0, so the whole text is
  // taken as the query.
  std::string q = url.substr(url.find('?') + 1);
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    // The last piece has no '&' after it, so the loop leaves here. After a trailing '&' start
    // equals the size, which the loop condition still admits, and an empty pair is recorded.
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// The cast matters because isalnum is undefined for negative char values. An empty string passes,
// which is why the test compares the sizes as well.
bool alphanumeric(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Both variables are unset so that the built-in login address and client id are used whatever the
// machine has set. Two results are made to show that state and verifier are new on each call.
TEST(Pkce, AddressValuesAndChallenge) {
  testing::ScopedEnv login("CORVALITH_MICROSOFT_LOGIN_URL", std::nullopt);
  testing::ScopedEnv client("CORVALITH_MSA_CLIENT_ID", std::nullopt);
  OAuthUrlResult a = generate_oauth_url();
  OAuthUrlResult b = generate_oauth_url();
  EXPECT_NE(a.state, b.state);
  EXPECT_NE(a.code_verifier, b.code_verifier);
  for (const auto& r : {a, b}) {
    EXPECT_EQ(r.state.size(), 32u);
    EXPECT_EQ(r.code_verifier.size(), 64u);
    EXPECT_TRUE(alphanumeric(r.state) && alphanumeric(r.code_verifier));
    EXPECT_EQ(r.url.find('#'), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test; the same form
    // is used for the error texts further down.
    ASSERT_EQ(r.url.rfind("https://login.live.com/oauth20_authorize.srf?", 0), 0u) << r.url;
    auto pairs = query_pairs(r.url);
    ASSERT_EQ(pairs.size(), 8u);
    // The values stay in their encoded form because query_pairs does not decode, and the
    // comparison by index fixes the order of the parameters too.
    const std::vector<std::pair<std::string, std::string>> expected_head = {
        {"client_id", "00000000402b5328"},
        {"response_type", "code"},
        {"redirect_uri", "https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf"},
        {"scope", "XboxLive.signin+offline_access"}};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pairs[i], expected_head[i]);
    EXPECT_EQ(pairs[4].first, "code_challenge");
    EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{"code_challenge_method", "S256"}));
    EXPECT_EQ(pairs[6], (std::pair<std::string, std::string>{"state", r.state}));
    EXPECT_EQ(pairs[7], (std::pair<std::string, std::string>{"prompt", "select_account"}));
    // Checked against openssl itself.
    const std::string openssl = run("printf %s '" + r.code_verifier +
                                    "' | openssl dgst -sha256 -binary | openssl base64 -A | tr '+/' '-_' | tr -d '=\n'");
    // The verifier is hashed without a trailing newline, which would change the digest. The tr
    // steps turn standard base64 into its URL form: '+' and '/' become '-' and '_', and the
    // padding goes.
    EXPECT_EQ(pairs[4].second, openssl);
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters with one '=' of padding,
    // so 43 remain.
    EXPECT_EQ(pairs[4].second.size(), 43u);
  }
  // The challenge is derived from the verifier, so two different verifiers must give two different
  // challenges.
  EXPECT_NE(query_pairs(a.url)[4].second, query_pairs(b.url)[4].second);
}

TEST(Pkce, AlphabetIsCoveredEvenly) {
  std::map<char, int> seen;
  const std::string s = random_alphanumeric_string(62 * 200);
  for (char c : s) ++seen[c];
  // The map holds just the characters that occurred. A symbol that is missing altogether is
  // therefore caught by this size, since the loop below would not visit it.
  EXPECT_EQ(seen.size(), 62u);
  // 200 expected per symbol; a skew towards the first symbols (a modulo bias) would show here.
  for (const auto& [c, n] : seen) EXPECT_GT(n, 100) << c;
}

// Goes through the registry and the dispatcher as a caller of the command would, and reads the
// answer from the respond callback.
TEST(Pkce, CommandResultHasExactlyItsThreeKeys) {
  lib::Registry r;
  bind(r);
  std::promise<std::string> p;
  lib::Call c;
  c.name = "generate_oauth_url";
  c.respond = [&](bool ok, std::string json) { p.set_value(json); };
  ASSERT_TRUE(lib::dispatch(std::move(c), r));
  // Waiting on the future keeps the locals that respond captures by reference alive until the
  // answer is in. ordered_json keeps the keys in the order of the text, so the comparison covers
  // order as well as names.
  auto j = nlohmann::ordered_json::parse(p.get_future().get());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "state", "code_verifier"}));
}

TEST(FormEncoding, Table) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  // A space becomes '+', so a real plus sign has to become %2B to stay distinct.
  EXPECT_EQ(form_encode("a b~/:?&=+%"), "a+b%7E%2F%3A%3F%26%3D%2B%25");
  // Characters outside ASCII are encoded byte by byte: the two UTF-8 bytes C3 A9 give two escapes.
  EXPECT_EQ(form_encode("\xC3\xA9"), "%C3%A9");
  // Covers a repeated name, where the later value wins (one, then two+2, read as "two 2"), a name
  // without '=', an empty name, and a fragment whose code=frag must not replace the query's code.
  auto q = parse_query("https://x/cb?code=one&state=s%20t&code=two+2&flag&=v#code=frag");
  EXPECT_EQ(q["code"], "two 2");
  EXPECT_EQ(q["state"], "s t");
  EXPECT_EQ(q["flag"], "");
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  // One text is a prefix of the other here, so a difference in length alone has to count as
  // unequal.
  EXPECT_FALSE(equal_constant_time("abc", "abcd"));
}

// ---- the sign-in chain against loopback fakes ----

class SigninChain : public ::testing::Test {
 protected:
  // Must stay the first member: the settings below call server_.base_url() in their initialisers,
  // and members are built in declaration order. Destruction runs backwards, so the variables are
  // restored before the server goes.
  FixtureServer server_;
  testing::ScopedEnv login_{"CORVALITH_MICROSOFT_LOGIN_URL", server_.base_url()};
  testing::ScopedEnv xbox_{"CORVALITH_XBOX_USER_AUTH_URL", server_.base_url()};
  testing::ScopedEnv xsts_{"CORVALITH_XSTS_URL", server_.base_url()};
  testing::ScopedEnv game_{"CORVALITH_GAME_SERVICES_URL", server_.base_url()};
  testing::ScopedEnv client_{"CORVALITH_MSA_CLIENT_ID", std::nullopt};
  test::LogCapture logs_;

  // The fake tokens carry the marker SECRET, so one search text covers several of them; values
  // without the marker are passed by name.
  void expect_not_logged(std::initializer_list<std::string_view> secrets) {
    for (const auto& l : logs_.lines())
      for (auto s : secrets) EXPECT_EQ(l.message.find(s), std::string::npos) << l.message;
  }
  // The redirect address follows the login address, which is the loopback server here, and its
  // colons and slashes appear escaped in the form body.
  std::string redirect_encoded() const {
    return form_encode(server_.base_url() + "/oauth20_desktop.srf");
  }
};

TEST_F(SigninChain, ExchangeSendsItsFormAndFlattensTheAnswer) {
  server_.route("/oauth20_token.srf",
                Reply::json(R"({"access_token":"at-SECRET","expires_in":3600,"token_type":"bearer",)"
                            R"("refresh_token":"rt-SECRET","none":null,"list":[1,2],"ok":true,"obj":{"b":1,"a":2}})"));
  // The code holds a slash and a space on purpose: they must arrive as %2F and '+' in the body
  // checked below.
  auto r = exchange_code_for_tokens("M.C/code SECRET", "verifier-SECRET");
  ASSERT_TRUE(r) << r.error();
  // Strings stay as they are and other values become their compact JSON text: 3600 gives "3600",
  // null gives "null". Keys come out sorted, inside nested objects too, so {"b":1,"a":2} reads
  // {"a":2,"b":1}.
  EXPECT_EQ(to_compact(*r),
            R"({"access_token":"at-SECRET","expires_in":"3600","list":"[1,2]","none":"null",)"
            R"("obj":"{\"a\":2,\"b\":1}","ok":"true","refresh_token":"rt-SECRET","token_type":"bearer"})");
  auto reqs = server_.requests("/oauth20_token.srf");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body, "client_id=00000000402b5328&code=M.C%2Fcode+SECRET&grant_type=authorization_code&redirect_uri=" +
                              redirect_encoded() + "&code_verifier=verifier-SECRET");
  EXPECT_TRUE(logs_.has("OAuth response received ("));
  // The log names the keys of the answer, which helps with diagnosis, while the values stay out of
  // it.
  EXPECT_TRUE(logs_.has(R"(Parsed OAuth response keys: ["access_token", "expires_in", "list", "none", "obj", "ok", "refresh_token", "token_type"])"));
  expect_not_logged({"SECRET"});
}

TEST_F(SigninChain, RefreshFormCarriesScopeAndAnswersOfOtherShapes) {
  // The replies are handed out one per request in this order, so the order of the three calls
  // below matters.
  server_.route("/oauth20_token.srf", std::vector<Reply>{Reply::json("[1,2]"), Reply::json("\"text\""),
                                                          Reply::html("<html>blocked</html>")});
  auto arr = refresh_microsoft_tokens("rt SECRET");
  ASSERT_TRUE(arr) << arr.error();
  // Valid JSON that is not an object counts as an answer without fields, not as a failure. Text
  // that does not parse, like the HTML page in the third reply, is an error.
  EXPECT_EQ(to_compact(*arr), "{}");
  EXPECT_EQ(server_.requests("/oauth20_token.srf")[0].body,
            "client_id=00000000402b5328&refresh_token=rt+SECRET&grant_type=refresh_token&redirect_uri=" +
                redirect_encoded() + "&scope=XboxLive.signin+offline_access");
  EXPECT_EQ(to_compact(*refresh_microsoft_tokens("x")), "{}");
  auto html = refresh_microsoft_tokens("x");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().rfind("Failed to parse refresh token response: ", 0), 0u) << html.error();
  EXPECT_TRUE(logs_.has("Refresh JSON parse error: "));
  expect_not_logged({"SECRET"});
}

// At the token address a refusal keeps the reply's body out of both the error and the log. The
// later services behave differently: their errors include the body.
TEST_F(SigninChain, RefusedGrantShowsOnlyTheStatus) {
  server_.route("/oauth20_token.srf", Reply{401, R"({"error":"invalid_grant","error_description":"BODY-TEXT"})", "application/json"});
  auto r = exchange_code_for_tokens("c", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OAuth token exchange failed: 401 Unauthorized");
  EXPECT_TRUE(logs_.has("OAuth token exchange failed - Status: 401 Unauthorized"));
  expect_not_logged({"BODY-TEXT"});
  auto refresh = refresh_microsoft_tokens("r");
  EXPECT_EQ(refresh.error(), "Refresh token failed: 401 Unauthorized");
}

TEST_F(SigninChain, XboxXstsGameLoginAndProfile) {
  server_.route("/user/authenticate", Reply::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"1234"}]}})"));
  server_.route("/xsts/authorize", Reply::json(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"1234"}]}})"));
  server_.route("/authentication/login_with_xbox",
                Reply::json(R"({"username":"u","access_token":"game-SECRET","expires_in":86400})"));
  server_.route("/minecraft/profile",
                Reply::json(R"({"name":"Notch","id":"069a79f4","skins":[{"state":"ACTIVE","url":"https://t/s.png"},)"
                            R"({"state":"INACTIVE"}],"capes":[]})"));

  // The Microsoft token goes into RpsTicket with "d=" in front of it.
  auto xbl = authenticate_xbox_live("ms-SECRET");
  ASSERT_TRUE(xbl) << xbl.error();
  auto req = server_.requests("/user/authenticate").at(0);
  EXPECT_EQ(req.body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-SECRET","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");

  auto xsts = authenticate_xsts((*xbl)["Token"].get<std::string>());
  ASSERT_TRUE(xsts) << xsts.error();
  EXPECT_EQ(server_.requests("/xsts/authorize").at(0).body,
            R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
            R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");

  // The user hash and the XSTS token are joined into one string: 1234 and xsts-token give "XBL3.0
  // x=1234;xsts-token".
  auto game = authenticate_minecraft((*xsts)["Token"].get<std::string>(), (*xsts)["DisplayClaims"]["xui"][0]["uhs"].get<std::string>());
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(server_.requests("/authentication/login_with_xbox").at(0).body,
            R"({"identityToken":"XBL3.0 x=1234;xsts-token"})");

  auto profile = fetch_minecraft_profile((*game)["access_token"].get<std::string>());
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ((*profile)["name"], "Notch");
  auto preq = server_.requests("/minecraft/profile").at(0);
  EXPECT_EQ(preq.method, "GET");
  EXPECT_EQ(preq.header("Authorization"), "Bearer game-SECRET");
  EXPECT_FALSE(preq.header("Content-Type"));
  EXPECT_FALSE(preq.header("Accept"));
  EXPECT_TRUE(logs_.has("Profile fetched - Name: \"Notch\", UUID: \"069a79f4\""));
  EXPECT_TRUE(logs_.has("2 skin(s) found"));
  // Both skins count towards the total above, but a single detail line is written: the second
  // entry is inactive and has no url.
  EXPECT_EQ(logs_.matching("  Skin: ").size(), 1u);
  EXPECT_TRUE(logs_.has("  Skin: state=\"ACTIVE\", url=\"https://t/s.png\""));
  for (auto line : {"Authenticating with Xbox Live...", "Xbox Live authentication successful",
                    "XSTS authentication successful", "Minecraft authentication successful",
                    "Minecraft profile fetch successful"})
    EXPECT_TRUE(logs_.has(line)) << line;
  // The Xbox and XSTS tokens lack the marker, so they are listed by their own text.
  expect_not_logged({"SECRET", "xbl-token", "xsts-token"});
}

TEST_F(SigninChain, ServiceFailures) {
  // The body explains the refusal through its XErr number, so it must reach the caller and the log
  // unchanged.
  const std::string refused = R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})";
  server_.route("/xsts/authorize", Reply{401, refused, "application/json"});
  auto xsts = authenticate_xsts("t");
  ASSERT_FALSE(xsts);
  EXPECT_EQ(xsts.error(), "XSTS authentication failed: 401 Unauthorized - " + refused);
  EXPECT_TRUE(logs_.has("XSTS failed - Status: 401 Unauthorized, Body: " + refused));

  server_.route("/user/authenticate", Reply::html("<html>filter</html>"));
  auto xbl = authenticate_xbox_live("t");
  ASSERT_FALSE(xbl);
  EXPECT_EQ(xbl.error().rfind("Failed to parse Xbox Live response: ", 0), 0u) << xbl.error();

  // The first fetch gets a profile with an empty skin list, which succeeds and logs a count of
  // zero; the second fetch gets the 404.
  server_.route("/minecraft/profile", std::vector<Reply>{Reply::json(R"({"id":"1","name":"A","skins":[]})"),
                                                          Reply{404, "{\"error\":\"NOT_FOUND\"}", "application/json"}});
  ASSERT_TRUE(fetch_minecraft_profile("t"));
  EXPECT_TRUE(logs_.has("0 skin(s) found"));
  EXPECT_EQ(fetch_minecraft_profile("t").error(), "Minecraft profile fetch failed: 404 Not Found - {\"error\":\"NOT_FOUND\"}");

  // 599 has no standard reason phrase, so the error text must carry the placeholder in its place.
  server_.route("/authentication/login_with_xbox", Reply{599, "odd", "text/plain"});
  EXPECT_EQ(authenticate_minecraft("x", "h").error(), "Minecraft authentication failed: 599 <unknown status code> - odd");

  // Nobody listening: the send texts.
  testing::ScopedEnv dead("CORVALITH_GAME_SERVICES_URL", "http://127.0.0.1:1");
  // Both settings lie on top of the fixture's. Locals are destroyed before the fixture's members,
  // so the variables unwind in the right order.
  testing::ScopedEnv dead_login("CORVALITH_MICROSOFT_LOGIN_URL", "http://127.0.0.1:1");
  EXPECT_EQ(authenticate_minecraft("x", "h").error().rfind("Minecraft authentication request failed: ", 0), 0u);
  EXPECT_EQ(fetch_minecraft_profile("t").error().rfind("Minecraft profile request failed: ", 0), 0u);
  EXPECT_EQ(exchange_code_for_tokens("c", "v").error().rfind("Failed to send token exchange request: ", 0), 0u);
}

TEST_F(SigninChain, CommandsRunAsTasksAndAnswerSortedJson) {
  // The fields arrive as Token, DisplayClaims, IssueInstant and must leave in alphabetical order.
  server_.route("/user/authenticate", Reply::json(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"h"}]},"IssueInstant":"x"})"));
  lib::Registry r;
  bind(r);
  std::promise<std::pair<bool, std::string>> p;
  lib::Call c;
  c.name = "authenticate_xbox_live";
  c.payload = std::string(R"({"accessToken":"a"})");
  c.respond = [&](bool ok, std::string json) { p.set_value({ok, json}); };
  ASSERT_TRUE(lib::dispatch(std::move(c), r));
  // The answer may come after dispatch has returned; blocking here keeps the promise alive until
  // respond has used it.
  auto [ok, json] = p.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(json, R"({"DisplayClaims":{"xui":[{"uhs":"h"}]},"IssueInstant":"x","Token":"t"})");
}

}  // namespace
}  // namespace corvalith::commands::oauth
