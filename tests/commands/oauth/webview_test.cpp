/*
 * Checks how a sign-in code is caught: by polling a window's address, by a local HTTP server that
 * receives the redirect, and by a real GTK window. The Watcher tests install a factory that hands
 * open_oauth_webview a scripted window, so a list of addresses stands in for a browser. The
 * RedirectServer tests run perform_microsoft_oauth on another thread and send it requests with
 * curl. The last test keeps the GTK main loop on the test's thread while a worker waits for the
 * code. The window factory is shared by the whole process, so Watcher clears it after each test.
 */
#include "commands/oauth/webview.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "commands/oauth/oauth.h"
#include "support/fixture_server.h"
#include "test_env.h"

namespace corvalith::commands::oauth {
namespace {

using namespace std::chrono_literals;

// The scripted windows load nothing, so this host does not have to exist.
constexpr const char* kLogin = "https://login.example";

// A window that answers a scripted sequence of readings; nullopt is an unreadable one. After
// the script, it repeats its last reading, or is gone once close() was called.
class ScriptedWindow : public OAuthWindow {
 public:
  explicit ScriptedWindow(std::vector<std::optional<std::string>> script) : script_(std::move(script)) {}
  // The closed check comes before the script, so close() takes effect even when readings are left.
  // A script that ends in nullopt stays unreadable from then on.
  std::optional<std::string> current_url() override {
    std::lock_guard lock(mu_);
    ++reads_;
    if (closed_) return std::nullopt;
    if (next_ < script_.size()) return script_[next_++];
    return script_.empty() ? std::nullopt : script_.back();
  }
  // Sets a flag under the lock, because the watcher may be reading on another thread at that
  // moment.
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::optional<std::string>> script_;
  size_t next_ = 0;
  int reads_ = 0;
  bool closed_ = false;
};

class Watcher : public ::testing::Test {
 protected:
  // The factories installed by these tests capture the fixture or a test's locals, so they must
  // not stay in place after it. With none set, the window test at the end gets a real GTK window
  // through the same call.
  ~Watcher() override { set_window_factory(nullptr); }

  // Plays the script through open_oauth_webview and returns its result. The fixture keeps its own
  // share of the window, so a test can ask afterwards whether it was closed.
  Result<std::string> run(std::vector<std::optional<std::string>> script, std::chrono::milliseconds limit = 60s) {
    window_ = std::make_shared<ScriptedWindow>(std::move(script));
    set_window_factory([this](const WindowSpec& spec) -> Result<std::shared_ptr<OAuthWindow>> {
      spec_ = spec;
      // Converts to the base pointer type that the factory's Result holds.
      return std::shared_ptr<OAuthWindow>(window_);
    });
    WebviewOptions o;
    // One reading per millisecond lets a script run through quickly.
    o.poll = 1ms;
    o.limit = limit;
    // The watcher may outlive the test by a few readings: it holds its own share of the record.
    o.print = [p = printed_](const std::string& line) {
      std::lock_guard lock(p->mu);
      p->lines.push_back(line);
    };
    return open_oauth_webview(std::string(kLogin) + "/oauth20_authorize.srf?client_id=x", "STATE", o);
  }
  // Returns a copy made under the lock, since the watcher may still be adding lines.
  std::vector<std::string> printed() {
    std::lock_guard lock(printed_->mu);
    return printed_->lines;
  }
  static std::string redirect(const std::string& query) { return std::string(kLogin) + "/oauth20_desktop.srf?" + query; }

  // The redirect page is recognised by the login address, so this must be the same host that
  // redirect() builds on.
  testing::ScopedEnv login_{"CORVALITH_MICROSOFT_LOGIN_URL", kLogin};
  std::shared_ptr<ScriptedWindow> window_;
  WindowSpec spec_;
  struct Printed {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Printed> printed_ = std::make_shared<Printed>();
};

// The first address is an ordinary page, so polling goes on. The redirect names code twice and the
// later value is the result. Ordinary addresses are printed whole, while the one with the code is
// printed as a fixed text.
TEST_F(Watcher, CodeOnTheRedirectPageWithTheExpectedState) {
  auto r = run({std::string(kLogin) + "/ppsecure/post.srf", redirect("code=first-SECRET&state=STATE&code=M.C-SECRET")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "M.C-SECRET");
  EXPECT_TRUE(window_->closed());
  EXPECT_EQ(spec_.label, "oauth");
  EXPECT_EQ(spec_.title, "Microsoft Login");
  EXPECT_EQ(spec_.width, 600);
  EXPECT_EQ(spec_.height, 800);
  auto lines = printed();
  EXPECT_EQ(lines.front(), "Opening OAuth webview with URL: [OAuth URL generated]");
  EXPECT_EQ(lines.back(), "Found authorization code: [REDACTED]");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Webview URL: [redirect with auth code - REDACTED]"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Webview URL: https://login.example/ppsecure/post.srf"), lines.end());
  for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

// None of the first three redirects may end the wait: one has another state, one has no code, and
// STATEX merely begins with the expected state. Two unreadable readings in a row are too few to
// count as a closed window, so the last redirect is still seen.
TEST_F(Watcher, WrongStateAndErrorRedirectsAreIgnored) {
  auto r = run({redirect("code=evil&state=OTHER"), redirect("error=access_denied&state=STATE"),
                redirect("code=evil&state=STATEX"), std::nullopt, std::nullopt, redirect("code=good&state=STATE")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "good");
}

TEST_F(Watcher, ClosedWindowCancels) {
  // Two unreadable readings and a readable one start the count again.
  auto r = run({redirect("error=access_denied"), std::nullopt, std::nullopt, std::string("https://x/"), std::nullopt,
                std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Authentication cancelled");
  auto lines = printed();
  // The last reading is repeated once the script is used up, so the window stays unreadable for as
  // long as the watcher needs to decide. The message must still be printed once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Webview appears to be closed"), 1);
}

TEST_F(Watcher, TimeoutClosesTheWindow) {
  // The single reading is repeated, so the window stays on this page until the 50 ms are over.
  auto r = run({std::string(kLogin) + "/still-signing-in"}, 50ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Authentication timeout - please try again");
  EXPECT_TRUE(window_->closed());
}

TEST_F(Watcher, WindowRefusedOrAddressNotAbsolute) {
  set_window_factory([](const WindowSpec&) -> Result<std::shared_ptr<OAuthWindow>> {
    return fail("a window with label `oauth` already exists");
  });
  auto r = open_oauth_webview("https://login.example/a", "S", {.print = [](const std::string&) {}});
  EXPECT_EQ(r.error(), "Failed to create webview: a window with label `oauth` already exists");
  // Shows that a relative address is refused before the factory is asked for a window.
  bool created = false;
  set_window_factory([&](const WindowSpec&) -> Result<std::shared_ptr<OAuthWindow>> {
    created = true;
    return fail("no");
  });
  EXPECT_FALSE(open_oauth_webview("/relative/path", "S", {.print = [](const std::string&) {}}));
  EXPECT_FALSE(created);
}

// ---- the local redirect server, hit with curl ----

struct Curl {
  // The status is kept as text because curl writes 000 when no answer came.
  std::string status, content_type, body;
};

// curl writes the status and type to its output and the body to a temporary file, which is printed
// after a newline. $PPID is the process that opened the pipe, so the name is the same throughout
// the command but differs between test processes. "404 text/plain; charset=UTF-8", a newline and
// "Not found" give the three fields.
Curl curl(const std::string& args) {
  std::string cmd = "curl -s -m 10 -o /tmp/cv-oauth-body-$PPID -w '%{http_code} %{content_type}' " + args +
                    "; printf '\\n'; cat /tmp/cv-oauth-body-$PPID 2>/dev/null; rm -f /tmp/cv-oauth-body-$PPID";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  Curl c;
  // The printf runs even when curl fails, so there is a newline to split at.
  auto nl = out.find('\n');
  std::string head = out.substr(0, nl);
  c.status = head.substr(0, head.find(' '));
  // Splits at the first space, since the type can contain one itself, as before "charset".
  c.content_type = head.substr(head.find(' ') + 1);
  c.body = out.substr(nl + 1);
  return c;
}

class RedirectServer : public ::testing::Test {
 protected:
  // Starts the command on a free port; returns the port once it listens.
  uint16_t start(const std::string& state, std::chrono::milliseconds limit = 60s) {
    // The promise moves into the task, which outlives this call; the lambda is mutable because
    // set_value changes it.
    std::promise<uint16_t> port;
    auto f = port.get_future();
    result_ = std::async(std::launch::async, [state, limit, p = std::move(port)]() mutable {
      RedirectServerOptions o;
      // Port 0 lets the system pick a free port, and on_listening reports which one it was.
      o.port = 0;
      o.limit = limit;
      o.on_listening = [&p](uint16_t n) { p.set_value(n); };
      return perform_microsoft_oauth(state, o);
    });
    // Blocks until the server has reported its port, so that no request is sent too early.
    return f.get();
  }
  // A future from std::async waits for its task when destroyed, so a test cannot end while the
  // server is still running.
  std::future<Result<std::string>> result_;
};

TEST_F(RedirectServer, AnswersOnlyTheRootRedirectThenStops) {
  const uint16_t port = start("S1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Curl other = curl("'" + base + "/favicon.ico'");
  EXPECT_EQ(other.status, "404");
  EXPECT_EQ(other.body, "Not found");
  EXPECT_EQ(other.content_type, "text/plain; charset=UTF-8");
  // Path, code and state would all fit, so it is the method that makes this a 404.
  Curl post = curl("-X POST -d '' '" + base + "/?code=a&state=S1'");
  EXPECT_EQ(post.status, "404");
  Curl missing = curl("'" + base + "/?code=only'");
  EXPECT_EQ(missing.status, "400");
  EXPECT_EQ(missing.body, "Authentication failed");
  // After three refused requests the command must still be waiting; a timeout at zero wait means
  // that no result is there yet.
  ASSERT_EQ(result_.wait_for(0ms), std::future_status::timeout);

  Curl ok = curl("'" + base + "/?code=M.C%2Bx&state=S1'");
  EXPECT_EQ(ok.status, "200");
  EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
  EXPECT_NE(ok.body.find("<title>Authentication Successful</title>"), std::string::npos);
  EXPECT_NE(ok.body.find("You can now close this window and return to the launcher."), std::string::npos);
  auto r = result_.get();
  ASSERT_TRUE(r) << r.error();
  // The %2B in the request is decoded to a plus sign before the code is returned.
  EXPECT_EQ(*r, "M.C+x");
  EXPECT_EQ(curl("'" + base + "/?code=a&state=S1'").status, "000");  // nobody listens any more
}

// A redirect with both parameters gets the page whatever its state is. The comparison shows in the
// command's result, which is an error here.
TEST_F(RedirectServer, WrongStateStillShowsTheSuccessPage) {
  const uint16_t port = start("expected");
  Curl ok = curl("'http://127.0.0.1:" + std::to_string(port) + "/?code=c&state=forged'");
  EXPECT_EQ(ok.status, "200");
  EXPECT_EQ(result_.get().error(), "State parameter mismatch - possible CSRF attack");
}

TEST_F(RedirectServer, TimeoutGivesThePortBack) {
  const uint16_t port = start("S", 100ms);
  // The result is awaited first, because the command may hold the port until it returns.
  EXPECT_EQ(result_.get().error(), "Authentication timeout or cancelled");
  httplib::Server again;
  EXPECT_TRUE(again.bind_to_port("127.0.0.1", port));
}

TEST_F(RedirectServer, BusyPortIsReported) {
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // No port is given in the options below, so the variable supplies it.
  testing::ScopedEnv env("CORVALITH_OAUTH_REDIRECT_PORT", std::to_string(port));
  // The short limit keeps the test from hanging should the bind succeed after all.
  auto r = perform_microsoft_oauth("S", {.limit = 100ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to start HTTP server on port " + std::to_string(port) + ": ", 0), 0u) << r.error();
}

// ---- the real window, under a display ----

TEST(SigninWindow, FollowsARealRedirect) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Unlike gtk_init, gtk_init_check returns false when the display cannot be opened, so the test
  // can be skipped instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the display";
  test::FixtureServer login;
  testing::ScopedEnv env("CORVALITH_MICROSOFT_LOGIN_URL", login.base_url());
  test::Reply moved = test::Reply::status_only(302);
  moved.headers = {{"Location", login.url("/oauth20_desktop.srf?code=real-code&state=S")}};
  login.route("/oauth20_authorize.srf", moved);
  login.route("/oauth20_desktop.srf", test::Reply::html("<html><body>done</body></html>"));

  // A second window with the same label is refused while the first is open.
  WindowSpec spec;
  spec.url = "about:blank";
  auto first = gtk_window_factory()(spec);
  ASSERT_TRUE(first) << first.error();
  auto second = gtk_window_factory()(spec);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a window with label `oauth` already exists");
  (*first)->close();
  while (gtk_events_pending()) gtk_main_iteration();
  // The pending events are run first because closing goes through GTK. The closed window must then
  // read as gone, and its label has to be free for the window opened below.
  EXPECT_FALSE((*first)->current_url());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Written by the worker and read after join, so it needs no lock.
  std::optional<Result<std::string>> result;
  // open_oauth_webview blocks until it has a result, while the window needs the main loop to run,
  // so the call goes to a second thread.
  std::thread worker([&] {
    WebviewOptions o;
    o.poll = 100ms;
    o.limit = 60s;
    o.print = [](const std::string&) {};
    result = open_oauth_webview(login.url("/oauth20_authorize.srf?client_id=x"), "S", o);
    // The quit is queued as an idle callback, so it runs inside the loop. A direct call could come
    // before g_main_loop_run and would then be lost.
    g_idle_add([](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  });
  g_main_loop_run(loop);
  worker.join();
  while (gtk_events_pending()) gtk_main_iteration();
  g_main_loop_unref(loop);
  // The first part asks whether the worker stored anything, the second whether that result is a
  // success.
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
  EXPECT_EQ(**result, "real-code");
  // The address changes with the redirect itself; the page behind it may never load before the close.
  EXPECT_EQ(login.count("/oauth20_authorize.srf"), 1u);
}

}  // namespace
}  // namespace corvalith::commands::oauth
