// The sign-in window's watcher and the command that waits for it.
#include "commands/oauth/webview.h"

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands/oauth/oauth.h"
#include "core/runtime.h"

namespace corvalith::commands::oauth {

namespace {

std::mutex g_factory_mu;  // guards g_factory
// Empty until set_window_factory is called; open_oauth_webview then falls back to the GTK factory.
WindowFactory g_factory;

// Each line is flushed, because standard output is usually buffered when it goes to a pipe and
// progress would otherwise show up late.
PrintLine printer(const PrintLine& p) {
  if (p) return p;
  return [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
}

// One message at most; later ones are dropped.
struct Channel {
  std::mutex mu;  // guards message
  std::condition_variable cv;
  std::optional<Result<std::string>> message;

  void send(Result<std::string> m) {
    std::lock_guard lock(mu);
    if (message) return;
    message = std::move(m);
    cv.notify_all();
  }
  // Answers nullopt only when the limit passes with no message. A message sent before the wait
  // began is found at once by the predicate.
  std::optional<Result<std::string>> wait(std::chrono::milliseconds limit) {
    runtime::WaitScope waiting;  // the player signs in meanwhile
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return message.has_value(); });
    return message;
  }
};

bool is_absolute_address(const std::string& s) {
  auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return colon + 1 < s.size();
}

void oauth_webview_url_watcher(std::shared_ptr<OAuthWindow> window, std::shared_ptr<Channel> channel,
                               std::string expected_state, std::string redirect, std::chrono::milliseconds poll,
                               PrintLine print) {
  // Counts failed reads in a row; one good read sets it back to zero. With the default poll of 500
  // ms, a closed window is noticed after about 1.5 seconds.
  int unreadable = 0;
  while (true) {
    std::this_thread::sleep_for(poll);
    auto url = window->current_url();
    if (!url) {
      if (++unreadable >= 3) {
        print("Webview appears to be closed");
        channel->send(fail("Authentication cancelled"));
        return;
      }
      continue;
    }
    unreadable = 0;
    if (url->find("code=") != std::string::npos)
      print("Webview URL: [redirect with auth code - REDACTED]");
    else
      print("Webview URL: " + *url);
    // Only the start is compared, because the code and state follow the redirect address as its
    // query.
    if (url->size() >= redirect.size() && url->compare(0, redirect.size(), redirect) == 0) {
      auto query = parse_query(*url);
      auto code = query.find("code");
      auto state = query.find("state");
      // A redirect page without a code, or with another state, does not end the watch; polling
      // simply goes on.
      if (code != query.end() && state != query.end() && equal_constant_time(state->second, expected_state)) {
        print("Found authorization code: [REDACTED]");
        channel->send(code->second);
        return;
      }
    }
  }
}

}  // namespace

void set_window_factory(WindowFactory factory) {
  std::lock_guard lock(g_factory_mu);
  g_factory = std::move(factory);
}

Result<std::string> open_oauth_webview(const std::string& oauth_url, const std::string& expected_state,
                                       const WebviewOptions& options) {
  PrintLine print = printer(options.print);
  print("Opening OAuth webview with URL: [OAuth URL generated]");
  auto channel = std::make_shared<Channel>();
  if (!is_absolute_address(oauth_url)) return fail("Invalid OAuth URL: not an absolute address");
  WindowFactory factory;
  {
    std::lock_guard lock(g_factory_mu);
    // The factory is copied under the lock and called after it is released, so creating a window
    // does not hold up set_window_factory.
    factory = g_factory ? g_factory : gtk_window_factory();
  }
  WindowSpec spec;
  spec.url = oauth_url;
  auto window = factory(spec);
  if (!window) return fail("Failed to create webview: {}", window.error());
  std::shared_ptr<OAuthWindow> w = *window;
  // The thread may outlive this call, so it gets its own copies and shared handles. After a
  // timeout, the close below makes the address unreadable, and the watcher ends after three failed
  // reads; its late message stays in a channel nobody reads.
  std::thread(oauth_webview_url_watcher, w, channel, expected_state, desktop_redirect(), options.poll, print).detach();
  auto message = channel->wait(options.limit);
  w->close();
  if (!message) return fail("Authentication timeout - please try again");
  // Two layers: an empty optional was the timeout above, while the Result inside holds either the
  // code or the cancellation.
  return std::move(*message);
}

}  // namespace corvalith::commands::oauth
