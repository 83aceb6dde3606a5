#include "shell/loopback.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "net/http.h"
#include "platform/platform.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell";
constexpr const char* kCookie = "corvalith_token";
constexpr size_t kWorkers = 64;
constexpr time_t kReadTimeoutSeconds = 2;

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  const std::string cookies = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < cookies.size()) {
    size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string_view item(cookies.data() + at, end - at);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return std::string(item.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

// One event stream: the events queued for it, until it closes, and the caller it belongs to.
struct Stream {
  std::string client;
  std::condition_variable wake;
  std::deque<std::string> queue;  // guarded by Hub::streams_mutex
  bool closed = false;            // guarded by Hub::streams_mutex
};

// A caller's answers that did not come while its call was being received, until one of its
// streams takes them. Bounded: a caller that never opens a stream loses its oldest answers.
constexpr size_t kMailboxAnswers = 1024;
constexpr size_t kMailboxes = 256;
constexpr size_t kClientIdBytes = 64;

bool valid_client_id(std::string_view id) {
  if (id.size() > kClientIdBytes) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// The state of one call between the request and its answer.
struct CallSlot {
  std::mutex mutex;
  bool in_request = true;             // guarded by mutex: the request is still being answered
  std::optional<std::string> answer;  // guarded by mutex: an answer that came meanwhile
  uint64_t id = 0;                    // guarded by mutex: set once the answer is pending
};

// The streams and the callers' mailboxes.
struct Hub {
  std::mutex streams_mutex;
  std::vector<std::shared_ptr<Stream>> streams;              // guarded by streams_mutex
  std::map<std::string, std::deque<std::string>> mailboxes;  // guarded by streams_mutex

  void push(const std::string& name, const std::string& payload) {
    const std::string data =
        "data: {\"event\":" + Value(name).dump() + ",\"payload\":" + payload + "}\n\n";
    std::lock_guard lock(streams_mutex);
    for (const auto& s : streams) {
      s->queue.push_back(data);
      s->wake.notify_all();
    }
  }

  // Puts a pending call's answer in its caller's mailbox and wakes that caller's streams.
  void deliver_answer(const std::string& client, uint64_t id, const std::string& answer) {
    std::string data = fmt::format("data: {{\"answer\":{},\"result\":{}}}\n\n", id, answer);
    std::lock_guard lock(streams_mutex);
    if (!mailboxes.count(client) && mailboxes.size() >= kMailboxes) {
      for (auto it = mailboxes.begin(); it != mailboxes.end(); ++it)
        if (!has_stream(it->first)) {
          mailboxes.erase(it);
          break;
        }
    }
    auto& box = mailboxes[client];
    box.push_back(std::move(data));
    while (box.size() > kMailboxAnswers) box.pop_front();
    for (const auto& s : streams)
      if (s->client == client) s->wake.notify_all();
  }

  bool has_stream(const std::string& client) const {  // streams_mutex held
    return std::any_of(streams.begin(), streams.end(), [&](const auto& s) { return s->client == client; });
  }
};

}  // namespace

struct LoopbackServer::Impl {
  const Context& context;
  AssetServer* assets = nullptr;
  std::unique_ptr<AssetServer> asset_server;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string token;
  std::string origin;
  std::shared_ptr<Page> page = std::make_shared<Page>();
  ShellHooks hooks;
  // Commands that run "at once" expect one caller at a time, as on the window's thread.
  std::mutex at_once;
  std::atomic<uint64_t> next_call{1};
  // Shared with the calls' answer callbacks, which may come after the server has gone.
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();

  explicit Impl(const Context& c) : context(c) {}

  bool authorised(const httplib::Request& req) const {
    if (same_secret(req.get_header_value("X-Corvalith-Token"), token)) return true;
    if (same_secret(cookie_value(req, kCookie), token)) return true;
    return req.has_param("token") && same_secret(req.get_param_value("token"), token);
  }

  // Hands the call to the bridge and answers the request at once: with the call's answer when
  // it came while the call was handed over (at-once commands, refusals), else with 202 and the
  // number under which the answer will come on the caller's event stream. No worker of the
  // transport waits for a command.
  void answer_call(httplib::Response& res, const std::string& client, const std::string& cmd,
                   const std::string& args, std::vector<std::string> broken = {}) {
    if (!valid_client_id(client)) {
      res.status = 400;
      res.set_content(error_answer("invalid X-Corvalith-Client: at most 64 of A-Z a-z 0-9 - _"), "application/json");
      return;
    }
    auto slot = std::make_shared<CallSlot>();
    {
      std::lock_guard lock(at_once);
      invoke(cmd, args, *page, hooks,
             [hub = hub, slot, client](std::string a) {
               std::lock_guard l(slot->mutex);
               if (slot->in_request) {
                 slot->answer = std::move(a);
                 return;
               }
               hub->deliver_answer(client, slot->id, a);
             },
             std::move(broken));
    }
    std::lock_guard l(slot->mutex);
    slot->in_request = false;
    if (slot->answer) return send(res, std::move(*slot->answer), "application/json");
    slot->id = next_call++;
    res.status = 202;
    send(res, fmt::format("{{\"pending\":{}}}", slot->id), "application/json");
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    stream->client = req.get_param_value("client");
    if (!valid_client_id(stream->client)) {
      res.status = 400;
      res.set_content(error_answer("invalid client: at most 64 of A-Z a-z 0-9 - _"), "application/json");
      return;
    }
    {
      std::lock_guard lock(hub->streams_mutex);
      hub->streams.push_back(stream);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub = hub, stream](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(hub->streams_mutex);
          auto mail = [&]() -> std::deque<std::string>* {
            auto it = hub->mailboxes.find(stream->client);
            return it == hub->mailboxes.end() || it->second.empty() ? nullptr : &it->second;
          };
          stream->wake.wait_for(lock, std::chrono::seconds(15),
                                [&] { return stream->closed || !stream->queue.empty() || mail(); });
          if (stream->closed) return false;
          std::string out;
          while (!stream->queue.empty()) {
            out += stream->queue.front();
            stream->queue.pop_front();
          }
          std::deque<std::string> answers;
          if (auto* box = mail()) {
            answers.swap(*box);
            hub->mailboxes.erase(stream->client);
          }
          lock.unlock();
          for (const auto& a : answers) out += a;
          if (out.empty()) out = ": keep-alive\n\n";
          const bool written = sink.write(out.data(), out.size()) && sink.is_writable();
          if (!written && !answers.empty()) {
            // Kept for the caller's next stream: a lost answer would leave its call unanswered.
            lock.lock();
            auto& box = hub->mailboxes[stream->client];
            box.insert(box.begin(), answers.begin(), answers.end());
          }
          return written;
        },
        [hub = hub, stream](bool) {
          std::lock_guard lock(hub->streams_mutex);
          std::erase(hub->streams, stream);
        });
  }

  void routes() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content(error_answer("forbidden"), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    // Every refusal of the transport itself (no route, a request it cannot read, a handler
    // that threw) answers the bridge's error object too.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
      res.set_content(error_answer(net::status_text(res.status)), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content(error_answer(net::status_text(500)), "application/json");
    });
    http.Post(R"(/__ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      answer_call(res, req.get_header_value("X-Corvalith-Client"), req.matches[1],
                  req.body.empty() ? "{}" : req.body);
    });
    http.Post("/__bridge/invoke", [this](const httplib::Request& req, httplib::Response& res) {
      auto call_of = read_envelope(req.body);
      if (!call_of) {
        res.set_content(error_answer("invalid call: " + call_of.error()), "application/json");
        return;
      }
      answer_call(res, req.get_header_value("X-Corvalith-Client"), call_of->cmd, call_of->args_json,
                  std::move(call_of->broken_args));
    });
    auto events_route = [this](const httplib::Request& req, httplib::Response& res) {
      events(req, res);
    };
    http.Get("/__events", events_route);
    http.Get("/__bridge/events", events_route);
    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      AssetResponse a = assets->answer(req.target, accepts_brotli(req.get_header_value("Accept-Encoding")));
      res.status = a.status;
      for (const auto& [k, v] : a.headers) res.set_header(k, v);
      // Hashed names change with their content; the entry page and the rest are asked again.
      res.set_header("Cache-Control",
                     a.status == 200 && is_hashed_asset(a.served_path) ? "public, max-age=31536000, immutable"
                                                                        : "no-store");
      res.set_header("Vary", "Accept-Encoding");
      if (req.has_param("token"))
        res.set_header("Set-Cookie",
                       std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      if (!a.brotli_body.empty()) {
        const std::string_view stored = a.brotli_body;
        res.set_content_provider(stored.size(), a.content_type,
                                 [stored](size_t offset, size_t length, httplib::DataSink& sink) {
                                   return sink.write(stored.data() + offset, length);
                                 });
      } else {
        send(res, std::move(a.body), a.content_type);
      }
    });
  }

  // A body of known length goes out as it is: without a copy, and without the transport
  // compressing it again (the assets are compressed already, answers are local).
  static void send(httplib::Response& res, std::string body, const std::string& type) {
    if (body.empty()) {
      res.set_content("", type);
      return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), type,
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(shared->data() + offset, length);
                             });
  }
};

LoopbackServer::LoopbackServer(const Context& context) : impl_(std::make_unique<Impl>(context)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<int> LoopbackServer::start(int port, std::string token) {
  Impl& m = *impl_;
  m.token = token.empty() ? random_token() : std::move(token);
  const int bound = port == 0 ? m.http.bind_to_any_port("127.0.0.1")
                              : (m.http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail("Failed to bind 127.0.0.1:{}", port);
  m.port = bound;
  m.origin = fmt::format("http://127.0.0.1:{}", bound);
  m.asset_server = std::make_unique<AssetServer>(*m.context.assets, m.context.config.csp, m.origin);
  m.assets = m.asset_server.get();
  m.page->caller = Caller{m.context.config.main_window.label, m.origin, true};
  m.page->deliver = [hub = m.hub](const std::string& name, const std::string& payload) {
    hub->push(name, payload);
  };
  attach_page(m.page);
  m.routes();
  // Idle or half-open connections hold a worker each until the read times out: many workers
  // and a short time-out, so that a few dozen of them cannot stall the page's calls.
  m.http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  m.http.set_read_timeout(kReadTimeoutSeconds, 0);
  m.http.set_keep_alive_timeout(kReadTimeoutSeconds);
  m.thread = std::thread([&m] { m.http.listen_after_bind(); });
  return bound;
}

void LoopbackServer::stop() {
  Impl& m = *impl_;
  if (!m.thread.joinable()) return;
  detach_page(m.page);
  {
    std::lock_guard lock(m.hub->streams_mutex);
    for (const auto& s : m.hub->streams) {
      s->closed = true;
      s->wake.notify_all();
    }
  }
  m.http.stop();
  m.thread.join();
}

int LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }

Result<int> parse_serve_ui_address(const std::string& text) {
  std::string port = text;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    if (text.substr(0, colon) != "127.0.0.1")
      return fail("--serve-ui binds 127.0.0.1 only, not {}", text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("--serve-ui needs a port number, not {}", text);
  const int n = std::stoi(port);
  if (n > 65535) return fail("--serve-ui needs a port number, not {}", text);
  return n;
}

std::string random_token() {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[32];
  random::bytes(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += alphabet[b & 63];
  return out;
}

int run_serve_ui(const Context& context, const std::string& address) {
  auto port = parse_serve_ui_address(address);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().c_str());
    return 2;
  }
  install_event_delivery();
  LoopbackServer server(context);
  const char* env_token = std::getenv("CORVALITH_UI_TOKEN");
  auto bound = server.start(*port, env_token ? env_token : "");
  if (!bound) {
    std::fprintf(stderr, "error while running the application: %s\n", bound.error().c_str());
    return 101;
  }
  std::printf("serving http://127.0.0.1:%d/?token=%s\n", *bound, server.token().c_str());
  std::fflush(stdout);
  log::info(kTarget, "Serving the interface on 127.0.0.1:{}", *bound);

  auto stop_asked = std::make_shared<std::promise<void>>();
  platform::handle_stop_requests([stop_asked] { stop_asked->set_value(); }, kStopGrace);
  stop_asked->get_future().wait();
  server.stop();
  return 0;
}

}  // namespace corvalith::shell
