// The local redirect server: one accepted redirect on 127.0.0.1, then it stops.
#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "commands/oauth/oauth.h"
#include "commands/oauth/webview.h"
#include "core/runtime.h"

namespace corvalith::commands::oauth {

namespace {

struct Redirect {
  std::string code, state;
};

// Carries the outcome from the server's threads to perform_microsoft_oauth. The wait can end in
// two ways: a message arrived, or the listener finished without one. In the second case closed
// wakes the waiter at once instead of leaving it to sit out the whole limit.
struct Channel {
  std::mutex mu;  // guards message and closed
  std::condition_variable cv;
  std::optional<Redirect> message;
  bool closed = false;

  void send(Redirect r) {
    std::lock_guard lock(mu);
    // The first redirect wins; a later one leaves the stored pair untouched.
    if (!message) message = std::move(r);
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

// Runs on its own thread until stop() is called, either by the handler after a good redirect or by
// perform_microsoft_oauth once its wait is over. The pre-routing handler answers each request
// itself, so no routes are registered.
void oauth_callback_server_loop(std::shared_ptr<httplib::Server> server, int socket_ready,
                                std::shared_ptr<Channel> channel) {
  (void)socket_ready;
  httplib::Server* srv = server.get();  // not the shared handle: the handler must not own its server
  server->set_pre_routing_handler([srv, channel](const httplib::Request& req, httplib::Response& res) {
    // The target still holds the query: "/?code=a&state=b" gives the path "/", while
    // "/favicon.ico" gets a 404 and leaves the server waiting for the real redirect.
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (req.method != "GET" || path != "/") {
      res.status = 404;
      res.set_content("Not found", "text/plain; charset=UTF-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    auto query = parse_query(req.target.substr(path.size()));
    auto code = query.find("code");
    auto state = query.find("state");
    // A redirect that reports an error, such as "/?error=access_denied&state=x", carries no code.
    // It is answered with 400 and puts nothing in the channel, so the wait goes on.
    if (code == query.end() || state == query.end()) {
      res.status = 400;
      res.set_content("Authentication failed", "text/plain; charset=UTF-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 200;
    res.set_content(success_page(), "text/html; charset=utf-8");
    // The state is only passed on here; perform_microsoft_oauth compares it. Sending comes before
    // stop(), so the message is stored before this stop can lead to closed being set.
    channel->send({code->second, state->second});
    srv->stop();
    return httplib::Server::HandlerResponse::Handled;
  });
  server->listen_after_bind();
  channel->close();
}

}  // namespace

// Accepts 1 to 65535 with nothing after the digits. "0", "80x" and "70000" all fall back to 80; a
// free port can be asked for only through RedirectServerOptions.
uint16_t redirect_port() {
  if (const char* v = std::getenv("CORVALITH_OAUTH_REDIRECT_PORT"); v && *v) {
    char* end = nullptr;
    long p = std::strtol(v, &end, 10);
    if (end && *end == '\0' && p > 0 && p < 65536) return static_cast<uint16_t>(p);
  }
  return 80;
}

const std::string& success_page() {
  static const std::string page = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Authentication Successful</title>
<style>
body { font-family: Arial, sans-serif; color: white; text-align: center; padding: 50px; margin: 0;
       background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); }
.box { max-width: 600px; margin: 0 auto; padding: 40px; border-radius: 10px;
       background: rgba(255, 255, 255, 0.1); backdrop-filter: blur(10px); }
h1 { margin-bottom: 20px; }
p { margin-bottom: 30px; }
</style>
</head>
<body>
<div class="box">
<h1>&#10003; Authentication Successful!</h1>
<p>You can now close this window and return to the launcher.</p>
</div>
<script>setTimeout(function () { window.close(); }, 3000);</script>
</body>
</html>
)";
  return page;
}

Result<std::string> perform_microsoft_oauth(const std::string& expected_state, const RedirectServerOptions& options) {
  const uint16_t port = options.port.value_or(redirect_port());
  auto server = std::make_shared<httplib::Server>();
  // One request at a time, one request per connection: the redirect is a single GET.
  server->new_task_queue = [] { return new httplib::ThreadPool(1); };
  server->set_keep_alive_max_count(1);
  // No SO_REUSEPORT: a second listener on the redirect port must fail, not share the redirects.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Cleared so that the message below cannot report an error left over from an earlier call. If
  // the bind fails without setting errno, EADDRINUSE is reported.
  errno = 0;
  // Both branches yield the real port, or a negative number on failure.
  int bound = port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0)
    return fail("Failed to start HTTP server on port {}: {}", port, std::strerror(errno ? errno : EADDRINUSE));
  if (options.on_listening) options.on_listening(static_cast<uint16_t>(bound));
  auto channel = std::make_shared<Channel>();
  std::thread thread(oauth_callback_server_loop, server, bound, channel);
  std::optional<Redirect> got;
  {
    runtime::WaitScope waiting;  // the player signs in meanwhile
    std::unique_lock lock(channel->mu);
    // The predicate is tested before sleeping, so a redirect that came in before this line is not
    // lost.
    channel->cv.wait_for(lock, options.limit, [&] { return channel->message.has_value() || channel->closed; });
    got = channel->message;
  }
  // Whatever the outcome, the port is given back now. stop() only acts on a running loop.
  for (int i = 0; i < 5000 && !server->is_running(); ++i) {
    std::lock_guard lock(channel->mu);
    // Once closed is set the loop has already ended and is_running() would not turn true again, so
    // there is nothing left to wait for.
    if (channel->closed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server->stop();
  // Must come before any return below: destroying a std::thread that is still joinable ends the
  // process.
  thread.join();
  if (!got) return fail("Authentication timeout or cancelled");
  if (!equal_constant_time(got->state, expected_state)) return fail("State parameter mismatch - possible CSRF attack");
  return got->code;
}

}  // namespace corvalith::commands::oauth
