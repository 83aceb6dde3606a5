/*
 * Runs the loopback server for real on a free port and talks to it over HTTP the way a page would.
 * The fixture's `call` posts a command; a 200 carries the answer at once, while a 202 carries only
 * a number, whose answer `AnswerStream` then collects from the caller's event stream on its own
 * thread. Both must use the same client name, or the waiting answer goes to another caller. Event
 * delivery is global state, so the fixture installs it before each test and clears it afterwards.
 * The last tests check address and asset-name rules without a server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <future>
#include <thread>

#include "app/bindings.h"
#include "commands/files/files.h"
#include "core/events.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/loopback.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace corvalith::shell {
namespace {

// Keeps letters, digits, `_`, `-` and `.`, and writes other bytes as `%` and two hex digits:
// `plugin:app|version` becomes `plugin%3Aapp%7Cversion`. The loop takes unsigned bytes because
// `std::isalnum` is undefined for negative values, which a plain `char` above 127 may be.
std::string percent_encoded(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A caller's event stream, read on a thread of its own: the answers of its calls that
// waited (202), by number.
class AnswerStream {
 public:
  // The thread starts in the body, when the members it uses are already built. It copies `token`,
  // since the caller's string may be gone before the request is made. `client` goes into the
  // address unescaped, so it must be a plain name.
  AnswerStream(int port, const std::string& token, std::string client) : client_(std::move(client)), http_("127.0.0.1", port) {
    http_.set_read_timeout(60, 0);
    reader_ = std::thread([this, token] {
      std::string buffer;
      http_.Get(("/__events?token=" + token + "&client=" + client_).c_str(), [&](const char* data, size_t n) {
        buffer.append(data, n);
        // A chunk may end inside a message or hold several, so the buffer keeps the rest for the
        // next chunk. The erase sits in the loop's step so that `continue` also drops the block it
        // skips. With the blank line at 20, the payload is the 14 characters from 6 on, and 22 are
        // erased.
        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
          if (buffer.rfind("data: ", 0) != 0) continue;
          auto msg = nlohmann::json::parse(buffer.substr(6, end - 6));
          // Events travel on the same stream as answers; only messages with an `answer` number are
          // kept.
          if (!msg.contains("answer")) continue;
          std::lock_guard lock(mu_);
          answers_[msg["answer"].get<uint64_t>()] = msg["result"];
          cv_.notify_all();
        }
        // Returning false ends the request, but this is reached only when data arrives; a silent
        // stream has to be ended by `http_.stop()` in the destructor.
        return !stop_;
      });
    });
  }
  // The flag comes first, then the stop that breaks a blocked read, then the join. Without the
  // join, destroying a running `std::thread` would terminate the process.
  ~AnswerStream() {
    stop_ = true;
    http_.stop();
    reader_.join();
  }
  const std::string& client() const { return client_; }
  // The answer of call `id`, waiting for it; null when none came within the time limit.
  nlohmann::json take(uint64_t id, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The predicate is tested before any waiting, so an answer that arrived earlier is returned at
    // once. The entry stays in the map, and taking the same number twice gives the same answer.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return answers_.count(id) > 0; });
    if (!answers_.count(id)) return nullptr;
    return answers_[id];
  }

 private:
  std::string client_;
  httplib::Client http_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, nlohmann::json> answers_;  // guarded by mu_
  std::thread reader_;
};

// Gives each test its own server and token-bearing calls. `context_` is declared before `server_`,
// which is built from it, so it is also destroyed after it.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    install_event_delivery();
    context_.config = builtin_config();
    context_.assets = &embedded_table();
    context_.commands = &app::registry();
    server_ = std::make_unique<LoopbackServer>(context_);
    // Port 0 asks for any free port, and the one chosen comes back as the result. A failure here
    // makes gtest skip the test body, though `TearDown` still runs.
    auto port = server_->start(0, "");
    ASSERT_TRUE(port.ok()) << port.error();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(10, 0);
  }
  void TearDown() override {
    // The reader thread is joined while the server still runs; only then is the server stopped and
    // event delivery cleared.
    answers_.reset();
    server_->stop();
    events::set_delivery(nullptr);
  }

  // One call, its answer awaited on the caller's stream when it did not come at once.
  nlohmann::json call(const std::string& cmd, const std::string& args = "{}") {
    // `args` is sent exactly as given, so a test can pass JSON that the server must refuse. A
    // failed command still comes with status 200 and `ok` false; only transport failures trip the
    // checks below, and a lost connection returns null.
    auto r = client_->Post(("/__ipc/" + percent_encoded(cmd)).c_str(),
                           {{"X-Corvalith-Token", server_->token()}, {"X-Corvalith-Client", "tests"}}, args,
                           "application/json");
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    if (r->status == 202) return answers().take(nlohmann::json::parse(r->body)["pending"].get<uint64_t>());
    EXPECT_EQ(r->status, 200);
    return nlohmann::json::parse(r->body);
  }
  // The stream is opened at the first answer that has to wait, and reused after that. It may open
  // later than the answer is ready, because the server keeps waiting answers for a caller until
  // its stream comes.
  AnswerStream& answers() {
    if (!answers_) answers_ = std::make_unique<AnswerStream>(server_->port(), server_->token(), "tests");
    return *answers_;
  }

  Context context_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<AnswerStream> answers_;
};

TEST_F(Loopback, TokenIsRequiredEverywhere) {
  const std::string token = server_->token();
  // 32 characters from the URL-safe Base64 alphabet, so the token can stand in a query, a header
  // or a cookie without escaping.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(client_->Get("/")->status, 403);
  EXPECT_EQ(client_->Get("/__events")->status, 403);
  EXPECT_EQ(client_->Post("/__ipc/plugin%3Aapp%7Cversion", "{}", "application/json")->status, 403);
  std::string wrong = token;
  // Changes one character and keeps the length, picking `B` when the token already starts with
  // `A`, so that the result surely differs.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(client_->Post("/__ipc/plugin%3Aapp%7Cversion", {{"X-Corvalith-Token", wrong}}, "{}",
                          "application/json")->status, 403);
  // A token short of its first character must fail too: a matching tail is not enough.
  EXPECT_EQ(client_->Get("/", {{"Cookie", "corvalith_token=" + token.substr(1)}})->status, 403);

  // The start address sets the cookie; afterwards the cookie alone is enough.
  auto page = client_->Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_EQ(page->get_header_value("Set-Cookie"),
            "corvalith_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  // The token's cookie must also be found when another cookie stands before it.
  EXPECT_EQ(client_->Get("/profiles", {{"Cookie", "a=b; corvalith_token=" + token}})->status, 200);
}

// Follows a call through its possible ends: a granted plugin command runs, an ungranted one is
// refused by the permission check, and an unknown command of the application passes that check and
// is refused by the dispatcher. The different error texts show which stage answered.
TEST_F(Loopback, CallsRunThroughThePermissionCheckAndTheDispatcher) {
  EXPECT_EQ(call("plugin:app|version"), nlohmann::json::parse(R"({"ok":true,"value":"2.2.0"})"));
  EXPECT_EQ(call("plugin:window|close"),
            nlohmann::json::parse(R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})"));
  EXPECT_EQ(call("clear_all_profiles"),
            nlohmann::json::parse(R"({"ok":false,"error":"Command clear_all_profiles not found"})"));
  // A command the dispatcher answers itself, and one whose arguments it refuses.
  const auto running = call("is_game_running");
  // Whether a game runs depends on the machine, so only the type of the value is checked.
  EXPECT_EQ(running["ok"], true) << running;
  EXPECT_TRUE(running["value"].is_boolean());
  const auto bad = call("get_profile_game_dir", R"({"profileId": 5})");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("invalid args `profileId` for command `get_profile_game_dir`"),
            std::string::npos) << bad;
  // The other path for the same thing.
  auto r = client_->Post("/__bridge/invoke", {{"X-Corvalith-Token", server_->token()}},
                         R"({"cmd":"plugin:app|version","args":{}})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::json::parse(r->body)["value"], "2.2.0");
}

// Level 4 arrives as a warning, with the page's `location` joined to `webview:` as its target. The
// level 1 line is accepted with `ok` true but does not show up in the captured log.
TEST_F(Loopback, PageLogLinesReachTheLog) {
  test::LogCapture logs;
  EXPECT_EQ(call("plugin:log|log", R"({"level":4,"message":"from the page","location":"App.tsx"})")["ok"], true);
  EXPECT_EQ(call("plugin:log|log", R"({"level":1,"message":"trace from the page"})")["ok"], true);
  bool found = false;
  for (const auto& l : logs.lines())
    if (l.message == "from the page") {
      found = true;
      EXPECT_EQ(l.target, "webview:App.tsx");
      EXPECT_EQ(l.level, log::Level::Warn);
    }
  EXPECT_TRUE(found);
  EXPECT_FALSE(logs.has("trace from the page"));
}

TEST_F(Loopback, ListenedEventsArriveOverTheStream) {
  ASSERT_EQ(call("plugin:event|listen", R"({"event":"download-progress"})")["ok"], true);
  // A promise may be set only once. The reader sets it with the first message and ends the
  // request; `done` keeps the line after the request from setting it again, and an empty string
  // there frees the waiting test if the stream ended without a message.
  std::promise<std::string> first;
  auto got = first.get_future();
  std::atomic<bool> done{false};
  httplib::Client stream("127.0.0.1", server_->port());
  stream.set_read_timeout(10, 0);
  std::thread reader([&] {
    std::string buffer;
    stream.Get(("/__events?token=" + server_->token()).c_str(),
               [&](const char* data, size_t n) {
                 buffer.append(data, n);
                 const auto end = buffer.find("\n\n");
                 if (end != std::string::npos && buffer.rfind("data: ", 0) == 0) {
                   first.set_value(buffer.substr(6, end - 6));
                   done = true;
                   return false;
                 }
                 if (end != std::string::npos) buffer.erase(0, end + 2);  // keep-alive
                 return true;
               });
    if (!done) first.set_value("");
  });
  // Emit until the stream is attached; an event nobody listens to never arrives.
  for (int i = 0; i < 3000 && got.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i) {
    // Nobody listens to this event, and it is emitted ahead of the other in every round. If it
    // were let through, it could come first and fail the comparison below.
    events::emit("java-setup-progress", Json{{"stage", "downloading"}});
    events::emit("download-progress", Json{{"status", "Downloading"}, {"current", 1}});
  }
  const std::string line = got.get();
  reader.join();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(nlohmann::json::parse(line),
            nlohmann::json::parse(R"({"event":"download-progress","payload":{"status":"Downloading","current":1}})"));

  ASSERT_EQ(call("plugin:event|unlisten", R"({"event":"download-progress"})")["ok"], true);
}

// A file set aside before the page listened (at start) still reaches it, with the answer to its
// listen; each notice reaches one page once, and one told as an event is not kept.
TEST_F(Loopback, ANoticeFromBeforeAnyListenerComesWithTheListenOnce) {
  const char* name = "launcher-file-set-aside";
  const std::string listen = std::string(R"({"event":")") + name + "\"}";
  events::emit_kept(name, Json{{"file", "/d/profiles.json"}, {"aside", "/d/profiles.json.corrupt-1"}});
  events::emit_kept(name, Json{{"file", "/d/accounts.json"}, {"aside", "/d/accounts.json.corrupt-1"}});
  // Both notices come in the answer to the listen itself, in the order they were emitted.
  EXPECT_EQ(call("plugin:event|listen", listen)["value"], nlohmann::json::parse(R"({"kept":[
      {"file":"/d/profiles.json","aside":"/d/profiles.json.corrupt-1"},
      {"file":"/d/accounts.json","aside":"/d/accounts.json.corrupt-1"}]})"));
  events::emit_kept(name, Json{{"file", "/d/settings.json"}, {"aside", "/d/settings.json.corrupt-1"}});
  ASSERT_EQ(call("plugin:event|unlisten", listen)["ok"], true);
  // Null, because nothing is left to hand over: the first two notices went with the first listen,
  // and the third was emitted while the page was listening, so it was told as an event.
  EXPECT_EQ(call("plugin:event|listen", listen)["value"], nullptr);
  ASSERT_EQ(call("plugin:event|unlisten", listen)["ok"], true);
}

// A high surrogate with no partner and a low one on its own are both valid as JSON escapes but
// have no UTF-8 form. The refusal must name the argument, and read the same through the bridge
// path and the direct one.
TEST_F(Loopback, AStringWithALoneSurrogateIsRefusedForItsArgument) {
  auto r = client_->Post("/__bridge/invoke", {{"X-Corvalith-Token", server_->token()}},
                         R"({"cmd":"get_profile_game_dir","args":{"profileId":"a\ud800"}})", "application/json");
  ASSERT_TRUE(r);
  const std::string refusal =
      "invalid args `profileId` for command `get_profile_game_dir`: invalid Unicode in a string (a lone "
      "surrogate or bytes that are not UTF-8)";
  EXPECT_EQ(nlohmann::json::parse(r->body), (nlohmann::json{{"ok", false}, {"error", refusal}}));
  EXPECT_EQ(call("get_profile_game_dir", R"({"profileId":"\udfff"})")["error"], refusal);
}

TEST_F(Loopback, DeeplyNestedCallsAreRefusedBeforeAnythingReadsThem) {
  // A reader that recursed once per bracket would go 66000 calls deep, so the depth has to be
  // limited while parsing.
  const std::string deep = std::string(66000, '[') + std::string(66000, ']');
  const std::string refusal = "invalid JSON arguments: recursion limit exceeded at line 1 column ";
  // Through the dispatcher and through a plugin: one answer each, and the process lives on.
  for (const char* cmd : {"post_api", "plugin:log|log"}) {
    SCOPED_TRACE(cmd);
    // The text before the brackets is 51 characters long and opens one object, so the 127th
    // bracket, at column 178, is level 128.
    const auto direct = call(cmd, R"({"url":"https://x/","level":1,"message":"m","body":)" + deep + "}");
    EXPECT_EQ(direct["ok"], false);
    EXPECT_TRUE(direct["error"].get<std::string>().starts_with(refusal + "178")) << direct;
  }
  auto r = client_->Post("/__bridge/invoke", {{"X-Corvalith-Token", server_->token()}},
                         R"({"cmd":"post_api","args":{"url":"https://x/","body":)" + deep + "}}",
                         "application/json");
  ASSERT_TRUE(r);
  // Here 52 characters and two objects come before the brackets, so the 127th bracket is at column
  // 179. The arguments alone are again 128 levels deep at that point; the call object around them
  // adds one more.
  EXPECT_EQ(nlohmann::json::parse(r->body),
            (nlohmann::json{{"ok", false}, {"error", "invalid call: recursion limit exceeded at line 1 column 179"}}));
  // At the limit the arguments still pass.
  const std::string at_limit = std::string(126, '[') + std::string(126, ']');
  // 126 brackets inside the arguments object make 127 levels, one fewer than what was refused
  // above.
  auto ok = client_->Post("/__bridge/invoke", {{"X-Corvalith-Token", server_->token()}},
                          R"({"cmd":"plugin:log|log","args":{"level":1,"message":"m","x":)" + at_limit + "}}",
                          "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(nlohmann::json::parse(ok->body)["ok"], true) << ok->body;
  // An ordinary call after the refusals shows that the server still answers.
  EXPECT_EQ(call("plugin:app|version")["value"], "2.2.0");
}

TEST_F(Loopback, EveryRefusalOfTheTransportIsAJsonAnswer) {
  auto forbidden = client_->Get("/");
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->status, 403);
  EXPECT_EQ(nlohmann::json::parse(forbidden->body), nlohmann::json::parse(R"({"ok":false,"error":"forbidden"})"));
  // The token is sent so that the unknown route, not the missing token, is what gets refused.
  auto no_route = client_->Post("/__nothing", {{"X-Corvalith-Token", server_->token()}}, "{}", "application/json");
  ASSERT_TRUE(no_route);
  EXPECT_EQ(no_route->status, 404);
  EXPECT_EQ(nlohmann::json::parse(no_route->body), nlohmann::json::parse(R"({"ok":false,"error":"404 Not Found"})"));
  EXPECT_EQ(no_route->get_header_value("Content-Type"), "application/json");
}

TEST_F(Loopback, IdleHalfOpenConnectionsDoNotStallTheCalls) {
  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // No blank line ends the headers, so each request stays unfinished and the server is left
    // waiting for the rest.
    const std::string part = "POST /__ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_GT(::send(fd, part.data(), part.size(), 0), 0);
    idle.push_back(fd);
  }
  // A short limit turns a stalled server into a failed call. The idle sockets are closed only
  // after the answer, so they are all open during it.
  client_->set_read_timeout(4, 0);
  EXPECT_EQ(call("plugin:app|version")["value"], "2.2.0");
  for (int fd : idle) ::close(fd);
}

TEST_F(Loopback, AssetsGoOutAsStoredAndHashedNamesMayBeCached) {
  const AssetTable& t = embedded_table();
  const EmbeddedAsset* file = nullptr;
  // Takes the first file that is not HTML, then lets each later hashed name replace it. The result
  // is the last hashed file, or the first other one if no name is hashed.
  for (size_t i = 0; i < t.count; ++i)
    if (!t.entries[i].path.ends_with(".html") && (!file || is_hashed_asset(t.entries[i].path))) file = &t.entries[i];
  ASSERT_NE(file, nullptr);
  const std::string target = std::string(file->path) + "?token=" + server_->token();
  // The client must not unpack the body, since it is compared byte for byte with the stored Brotli
  // stream.
  client_->set_decompress(false);

  auto br = client_->Get(target.c_str(), {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(br);
  EXPECT_EQ(br->status, 200);
  EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(br->body, std::string(stored_stream(t, *file)));
  EXPECT_EQ(br->get_header_value("Cache-Control"),
            is_hashed_asset(file->path) ? "public, max-age=31536000, immutable" : "no-store");

  auto plain = client_->Get(target.c_str(), {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  // A client that takes no encoding gets the same file unpacked, with the same content type.
  EXPECT_EQ(plain->body, *decompress(t, *file));
  EXPECT_EQ(plain->get_header_value("Content-Type"), br->get_header_value("Content-Type"));

  // The entry page gets fresh nonces and is never cached.
  auto page = client_->Get(("/?token=" + server_->token()).c_str(), {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  // The page goes out unencoded even though the request accepts Brotli, unlike the stored file
  // above.
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  EXPECT_NE(page->body.find("<"), std::string::npos);
}

// A hashed name needs both the `/assets/` folder and the hash: the logo lacks the hash, the
// favicon the folder. In `Home-SgYl-W6W.js` the eight-character hash itself contains a dash, so
// cutting at the last dash would find only `W6W`. For encodings, case does not matter, `q=0` means
// refused, and `brotli` is not the name `br`.
TEST(AssetNames, HashedNamesAndAcceptedEncodings) {
  EXPECT_TRUE(is_hashed_asset("/assets/index-CNlFlQxj.js"));
  EXPECT_TRUE(is_hashed_asset("/assets/Home-SgYl-W6W.js"));
  EXPECT_TRUE(is_hashed_asset("/assets/index-DZkhA6PC.css"));
  EXPECT_FALSE(is_hashed_asset("/index.html"));
  EXPECT_FALSE(is_hashed_asset("/assets/logo.png"));
  EXPECT_FALSE(is_hashed_asset("/favicon-CNlFlQxj.png"));
  EXPECT_TRUE(accepts_brotli("gzip, deflate, br"));
  EXPECT_TRUE(accepts_brotli("BR;q=0.5"));
  EXPECT_FALSE(accepts_brotli("br;q=0"));
  EXPECT_FALSE(accepts_brotli("gzip, brotli"));
  EXPECT_FALSE(accepts_brotli(""));
}

TEST_F(Loopback, AWaitingSignInLeavesTheOtherCallsAnswering) {
  corvalith::testing::TempDir home;
  // The home and data folders point into the temporary directory, so the calls do not work on the
  // real user's files.
  corvalith::testing::ScopedEnv home_env("HOME", home.path().string());
  corvalith::testing::ScopedEnv data_env("XDG_DATA_HOME", (home.path() / "data").string());
  const int redirect = corvalith::testing::free_loopback_port();
  corvalith::testing::ScopedEnv port_env("CORVALITH_OAUTH_REDIRECT_PORT", std::to_string(redirect));
  // This call returns only after the browser's redirect, so it runs on another thread. The test
  // then waits until the redirect port listens, as a request sent earlier would find nobody there.
  auto signin = std::async(std::launch::async, [&] { return call("perform_microsoft_oauth", R"({"state":"S"})"); });
  ASSERT_TRUE(corvalith::testing::eventually([&] { return corvalith::testing::loopback_listens(redirect); }));

  client_->set_read_timeout(5, 0);
  EXPECT_EQ(call("get_settings")["ok"], true);

  httplib::Client browser("127.0.0.1", redirect);
  // Plays the browser coming back from the sign-in page. `state` repeats the `S` given in the
  // call, and `code` is what the waiting call must return.
  auto redirected = browser.Get("/?code=the-code&state=S");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 200);
  EXPECT_EQ(signin.get(), nlohmann::json::parse(R"({"ok":true,"value":{"code":"the-code"}})"));
}

TEST_F(Loopback, CallsThatWaitHoldNoWorkerOfTheTransport) {
  // Dialogs that wait for a player who never answers, more of them than the transport has workers.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // The dialog refers to locals of this test, so it may not outlive them. That is why every answer
  // is collected and the dialog is unset before the test returns. An empty result reaches the
  // caller as a null value.
  commands::files::set_file_dialog([&](const commands::files::FileDialogRequest&) -> std::optional<std::string> {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return std::nullopt;
  });
  constexpr int kWaiting = 80;
  std::vector<uint64_t> pending;
  // Posts directly instead of using `call`, which would block on the first 202 until its answer
  // came.
  for (int i = 0; i < kWaiting; ++i) {
    auto r = client_->Post("/__ipc/show_file_dialog", {{"X-Corvalith-Token", server_->token()}, {"X-Corvalith-Client", "tests"}},
                           R"({"title":"Pick","filters":[]})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    pending.push_back(nlohmann::json::parse(r->body)["pending"].get<uint64_t>());
  }
  // An at-once command, a task and the page itself still answer.
  EXPECT_EQ(call("plugin:app|version")["value"], "2.2.0");
  // The missing file makes the task fail quickly; an answer of any kind shows that it ran while
  // the dialogs waited.
  const auto task = call("read_file_bytes", R"({"path":"/nonexistent/corvalith"})");
  EXPECT_EQ(task["ok"], false) << task;
  auto page = client_->Get(("/?token=" + server_->token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (uint64_t id : pending) EXPECT_EQ(answers().take(id), nlohmann::json::parse(R"({"ok":true,"value":null})")) << id;
  commands::files::set_file_dialog(nullptr);
}

// The JSON escape `\n` becomes a real newline in the message. The log must write it as a backslash
// and an `n`, so that the text after it stays part of one entry and cannot pass for an error line.
TEST_F(Loopback, APageLogLineCannotForgeAnother) {
  test::LogCapture logs;
  EXPECT_EQ(call("plugin:log|log", R"({"level":3,"message":"hi\n[2025-03-01 14:05:09][ERROR][corvalith_lib] forged"})")["ok"],
            true);
  const auto got = logs.matching("forged");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "hi\\n[2025-03-01 14:05:09][ERROR][corvalith_lib] forged");
}

// The fallback of -1 keeps a failed parse apart from port 0, which is valid. Refused are an
// address that listens on all interfaces, an empty text, a number above 65535 and digits followed
// by letters.
TEST(LoopbackAddress, PortOrLoopbackHostOnly) {
  EXPECT_EQ(parse_serve_ui_address("0").value_or(-1), 0);
  EXPECT_EQ(parse_serve_ui_address("8123").value_or(-1), 8123);
  EXPECT_EQ(parse_serve_ui_address("127.0.0.1:8123").value_or(-1), 8123);
  EXPECT_FALSE(parse_serve_ui_address("0.0.0.0:8123").ok());
  EXPECT_FALSE(parse_serve_ui_address("").ok());
  EXPECT_FALSE(parse_serve_ui_address("70000").ok());
  EXPECT_FALSE(parse_serve_ui_address("12ab").ok());
}

// The refused list also holds a bare path, an empty text and `http:/x`, which has an accepted
// scheme but only one slash.
TEST(OpenExternal, OnlyWebAndMailAddresses) {
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "tel:123", "corvalith://localhost/",
                              "", "/usr/bin/xterm", "http:/x", "ftp://example.com"})
    EXPECT_FALSE(open_external(refused).ok()) << refused;
}

}  // namespace
}  // namespace corvalith::shell
