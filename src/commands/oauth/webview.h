// The sign-in window `oauth` and its watcher, and the local redirect server. The window sits
// behind a small interface so that the watcher is the same code whether a real web view or a
// scripted sequence of addresses stands behind it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace corvalith::commands::oauth {

// One open sign-in window. Methods may be called from any thread; implementations hand the
// work to the thread that owns the window.
class OAuthWindow {
 public:
  virtual ~OAuthWindow() = default;
  // The address shown now; nullopt once the window is gone or cannot be asked.
  virtual std::optional<std::string> current_url() = 0;
  // Asks the window to close; closing a closed window is harmless.
  virtual void close() = 0;
};

struct WindowSpec {
  std::string label = "oauth";
  std::string title = "Microsoft Login";
  int width = 600, height = 800;
  std::string url;
};

// Creates the window or answers the shell's reason (a window with that label exists, no
// display...). The default makes a GTK window on the GTK main loop.
using WindowFactory = std::function<Result<std::shared_ptr<OAuthWindow>>(const WindowSpec&)>;
void set_window_factory(WindowFactory factory);
WindowFactory gtk_window_factory();

// Where the two sign-in threads print their progress (standard output by default).
using PrintLine = std::function<void(const std::string&)>;

struct WebviewOptions {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds limit{std::chrono::seconds(300)};
  PrintLine print;  // empty: standard output
};

// Opens the window on `oauth_url`, waits for the desktop redirect page with a `state` equal to
// `expected_state`, closes the window and answers the code; "Authentication cancelled" when
// the window goes away, "Authentication timeout - please try again" after the limit.
Result<std::string> open_oauth_webview(const std::string& oauth_url, const std::string& expected_state,
                                       const WebviewOptions& options = {});

// The port of the local redirect address: CORVALITH_OAUTH_REDIRECT_PORT, else 80.
uint16_t redirect_port();

struct RedirectServerOptions {
  std::optional<uint16_t> port;  // default redirect_port(); 0 picks a free port
  std::chrono::milliseconds limit{std::chrono::seconds(300)};
  std::function<void(uint16_t port)> on_listening;  // tests learn the port here
};

// Serves one redirect on 127.0.0.1 and answers the code when its `state` matches. The server
// stops listening when the wait ends, whatever its outcome.
Result<std::string> perform_microsoft_oauth(const std::string& state, const RedirectServerOptions& options = {});

// The success page the browser is shown.
const std::string& success_page();

}  // namespace corvalith::commands::oauth
