#include "shell/loopback.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ascii.h"
#include "core/log.h"
#include "core/random.h"
#include "lib/command.h"
#include "net/http.h"
#include "platform/platform.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"

namespace corvalith::shell {
namespace {

using loopback::Admission;
using loopback::Reply;
using loopback::Request;
using loopback::RequestHead;
using loopback::Response;

constexpr std::string_view kTarget = "corvalith_lib::shell";
constexpr const char* kCookie = "corvalith_token";
constexpr size_t kClientIdBytes = 64;

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_client_id(std::string_view id) {
  if (id.size() > kClientIdBytes) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

Response json_response(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Admission refuse(int status, std::string text) {
  Admission a;
  a.kind = Admission::Kind::Refuse;
  a.refusal = json_response(status, error_answer(text));
  return a;
}

Admission read(uint64_t max_body) {
  Admission a;
  a.kind = Admission::Kind::Read;
  a.max_body = max_body;
  return a;
}

std::optional<uint64_t> last_event_id(const RequestHead& head) {
  const std::string* v = head.header("last-event-id");
  if (!v || v->empty() || v->size() > 19 || v->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*v);
}

// The state of one call between the request and its answer.
struct CallSlot {
  std::mutex mutex;
  bool in_request = true;             // guarded by mutex: the request is still being answered
  std::optional<std::string> answer;  // guarded by mutex: an answer that came meanwhile
  uint64_t id = 0;                    // guarded by mutex: set once the answer is pending
};

// One thread that runs the calls in turn, as the window's thread does.
class CallLane {
 public:
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  // Lets the call under way end and drops the others.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    thread_.join();
    jobs_.clear();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;
};

// The turns of the calls whose answers can be large: a call takes as many turns as its answer
// is large (turns_of), at most `per_caller` of one caller and `all` together are taken at once;
// the others wait, oldest first. Thread-safe.
class Turns {
 public:
  using Start = std::function<void()>;

  void set_limits(size_t per_caller, size_t all) {
    std::lock_guard lock(mutex_);
    per_caller_ = std::max<size_t>(per_caller, 1);
    all_ = std::max<size_t>(all, 1);
  }
  // True when a call of `client` may take its `turns` now (they are counted); else the start
  // that `later` makes is kept for its turn, which done() hands out.
  bool take(const std::string& client, size_t turns, const std::function<Start()>& later) {
    std::lock_guard lock(mutex_);
    turns = std::min({turns, per_caller_, all_});
    if (!all_held_back() && fits(client, turns)) {
      count(client, turns);
      return true;
    }
    waiting_.push_back(Waiting{client, turns, later()});
    return false;
  }
  // A call of `client` that took `turns` answered: the starts of the waiting calls whose turn
  // it is now, counted. A caller at its own bound is passed over; the first call that the
  // bound of all holds back holds back those after it, so that a large one is not starved.
  std::vector<Start> done(const std::string& client, size_t turns) {
    std::lock_guard lock(mutex_);
    turns = std::min({turns, per_caller_, all_});
    if (auto it = taken_of_.find(client); it != taken_of_.end() && (it->second -= turns) == 0) taken_of_.erase(it);
    taken_ -= turns;
    std::vector<Start> starts;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (!fits_caller(it->client, it->turns)) {
        ++it;
        continue;
      }
      if (taken_ + it->turns > all_) break;
      count(it->client, it->turns);
      starts.push_back(std::move(it->start));
      it = waiting_.erase(it);
    }
    return starts;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    waiting_.clear();
  }

 private:
  struct Waiting {
    std::string client;
    size_t turns;
    Start start;
  };
  bool fits_caller(const std::string& client, size_t turns) const {
    auto it = taken_of_.find(client);
    return (it == taken_of_.end() ? 0 : it->second) + turns <= per_caller_;
  }
  bool fits(const std::string& client, size_t turns) const {
    return taken_ + turns <= all_ && fits_caller(client, turns);
  }
  // Whether a waiting call waits for the bound of all (not its caller's): a new one goes after it.
  bool all_held_back() const {
    for (const auto& w : waiting_)
      if (fits_caller(w.client, w.turns)) return true;
    return false;
  }
  void count(const std::string& client, size_t turns) {
    taken_ += turns;
    taken_of_[client] += turns;
  }

  std::mutex mutex_;
  size_t per_caller_ = 16, all_ = 64;       // guarded by mutex_
  size_t taken_ = 0;                        // guarded by mutex_
  std::map<std::string, size_t> taken_of_;  // guarded by mutex_: callers with turns taken
  std::list<Waiting> waiting_;              // guarded by mutex_, oldest first
};

// A relay's answer is at most 8 MiB; a file's or an address's bytes, up to 64 MiB of text.
size_t turns_of(std::string_view cmd) {
  const lib::CommandEntry* entry = lib::find_command(cmd);
  if (!entry) return 0;
  switch (entry->answer) {
    case lib::Answer::Small:
      return 0;
    case lib::Answer::Large:
      return 1;
    case lib::Answer::Bytes:
      return 8;
  }
  return 0;
}

}  // namespace

struct LoopbackServer::Impl {
  const Context& context;
  LoopbackLimits limits;
  std::unique_ptr<AssetServer> assets;
  std::unique_ptr<loopback::Transport> transport;
  loopback::Outbox outbox;
  int port = 0;
  std::string token;
  std::string origin;
  std::shared_ptr<Page> page = std::make_shared<Page>();
  ShellHooks hooks;
  std::atomic<uint64_t> next_call{1};
  // Shared with the answers of calls under way, which may come after the server stopped.
  std::shared_ptr<CallLane> lane = std::make_shared<CallLane>();
  std::shared_ptr<Turns> turns = std::make_shared<Turns>();

  explicit Impl(const Context& c) : context(c) {}

  bool own_host(std::string_view host) const {
    const std::string p = ":" + std::to_string(port);
    return ascii::iequals(host, "127.0.0.1" + p) || ascii::iequals(host, "localhost" + p);
  }

  // A browser's request made by a page of another origin (another local server's, say): the
  // cookie it carries proves nothing.
  bool from_elsewhere(const RequestHead& head) const {
    if (const std::string* o = head.header("origin"); o &&
                                                      !ascii::iequals(*o, "http://127.0.0.1:" + std::to_string(port)) &&
                                                      !ascii::iequals(*o, "http://localhost:" + std::to_string(port)))
      return true;
    const std::string* site = head.header("sec-fetch-site");
    return site && *site != "same-origin" && *site != "none";
  }

  bool authorised(const RequestHead& head) const {
    if (const std::string* h = head.header("x-corvalith-token"); h && same_secret(*h, token)) return true;
    if (const std::string* c = head.header("cookie");
        c && same_secret(loopback::cookie_value(*c, kCookie), token) && !from_elsewhere(head))
      return true;
    // Calls never take the token from the query: a page of any origin can send such a POST.
    if (head.method != "GET") return false;
    const auto q = loopback::query_value(head.target, "token");
    return q && same_secret(*q, token);
  }

  // Judged on the head alone, before any byte of the body is read.
  Admission admit(const RequestHead& head) const {
    const std::string* host = head.header("host");
    if (!host || !own_host(*host) || !authorised(head)) return refuse(403, "forbidden");
    const std::string path = loopback::target_path(head.target);
    if (head.method == "POST" && (path.starts_with("/__ipc/") || path == "/__bridge/invoke")) {
      const std::string* client = head.header("x-corvalith-client");
      if (client && !valid_client_id(*client))
        return refuse(400, "invalid X-Corvalith-Client: at most 64 of A-Z a-z 0-9 - _");
      return read(limits.call_bytes);
    }
    if (head.method != "GET") return refuse(404, net::status_text(404));
    if (path == "/__events" || path == "/__bridge/events") {
      Admission a;
      a.kind = Admission::Kind::Stream;
      a.client = loopback::query_value(head.target, "client").value_or("");
      if (!valid_client_id(a.client)) return refuse(400, "invalid client: at most 64 of A-Z a-z 0-9 - _");
      a.last_seen = last_event_id(head);
      return a;
    }
    return read(0);
  }

  void handle(Request request, Reply reply) {
    const std::string path = loopback::target_path(request.head.target);
    if (request.head.method == "GET") return reply(asset(request.head));
    const std::string* header = request.head.header("x-corvalith-client");
    std::string client = header ? *header : "";
    if (path == "/__bridge/invoke") {
      lane->post([this, body = std::move(request.body), client = std::move(client), reply = std::move(reply)] {
        auto call_of = read_envelope(body);
        if (!call_of) return reply(json_response(200, error_answer("invalid call: " + call_of.error())));
        answer_call(reply, client, std::move(call_of->cmd), std::move(call_of->args_json),
                    std::move(call_of->broken_args));
      });
      return;
    }
    lane->post([this, cmd = path.substr(7), body = std::move(request.body), client = std::move(client),
                reply = std::move(reply)]() mutable {
      answer_call(reply, client, std::move(cmd), body.empty() ? "{}" : std::move(body));
    });
  }

  // On the call lane. A call whose answer can be large waits for its turn first, its request
  // unanswered, without holding the lane.
  void answer_call(const Reply& reply, const std::string& client, std::string cmd, std::string args,
                   std::vector<std::string> broken = {}) {
    const size_t taken = turns_of(cmd);
    auto later = [&]() -> Turns::Start {
      return [this, reply, client, cmd = std::move(cmd), args = std::move(args), broken = std::move(broken),
              taken]() mutable { run_call(reply, client, cmd, args, std::move(broken), taken); };
    };
    if (taken > 0 && !turns->take(client, taken, later)) return;
    run_call(reply, client, cmd, args, std::move(broken), taken);
  }

  // On the call lane. Hands the call to the bridge and answers the request at once: with the
  // call's answer when it came while the call was handed over (at-once commands, refusals),
  // else with 202 and the number under which the answer will come on the caller's event
  // stream. The lane never waits for a command. A large call's answer gives its turn on.
  void run_call(const Reply& reply, const std::string& client, const std::string& cmd, const std::string& args,
                std::vector<std::string> broken, size_t taken) {
    auto slot = std::make_shared<CallSlot>();
    invoke(
        cmd, args, *page, hooks,
        [outbox = outbox, slot, client, taken, turns = turns, lane = lane](std::string a) {
          if (taken > 0)
            for (auto& start : turns->done(client, taken)) lane->post(std::move(start));
          std::lock_guard l(slot->mutex);
          if (slot->in_request) {
            slot->answer = std::move(a);
            return;
          }
          outbox.answer(client, slot->id, std::move(a));
        },
        std::move(broken));
    std::lock_guard l(slot->mutex);
    slot->in_request = false;
    if (slot->answer) return reply(json_response(200, std::move(*slot->answer)));
    slot->id = next_call++;
    reply(json_response(202, fmt::format("{{\"pending\":{}}}", slot->id)));
  }

  Response asset(const RequestHead& head) const {
    const std::string* accept = head.header("accept-encoding");
    AssetResponse a = assets->answer(head.target, accepts_brotli(accept ? *accept : ""));
    Response r;
    r.status = a.status;
    r.headers = std::move(a.headers);
    r.headers.emplace_back("Content-Type", a.content_type);
    // Hashed names change with their content; the entry page and the rest are asked again.
    r.headers.emplace_back("Cache-Control", a.status == 200 && is_hashed_asset(a.served_path)
                                                ? "public, max-age=31536000, immutable"
                                                : "no-store");
    r.headers.emplace_back("Vary", "Accept-Encoding");
    const auto query_token = loopback::query_value(head.target, "token");
    if (query_token && same_secret(*query_token, token))
      r.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, token));
    if (!a.brotli_body.empty())
      r.stored_body = a.brotli_body;
    else
      r.body = std::move(a.body);
    return r;
  }
};

LoopbackServer::LoopbackServer(const Context& context) : impl_(std::make_unique<Impl>(context)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<int> LoopbackServer::start(int port, std::string token, LoopbackLimits limits) {
  Impl& m = *impl_;
  m.token = token.empty() ? random_token() : std::move(token);
  m.limits = limits;
  m.turns->set_limits(limits.large_calls_per_caller, limits.large_calls);
  m.hooks.commands = m.context.commands;
  loopback::Routes routes;
  routes.admit = [&m](const RequestHead& head) { return m.admit(head); };
  routes.handle = [&m](Request request, Reply reply) { m.handle(std::move(request), std::move(reply)); };
  m.transport = std::make_unique<loopback::Transport>(limits.transport, std::move(routes));
  auto bound = m.transport->bind(port);
  if (!bound) return bound;
  m.port = *bound;
  m.origin = fmt::format("http://127.0.0.1:{}", m.port);
  m.assets = std::make_unique<AssetServer>(*m.context.assets, m.context.config.csp, m.origin);
  m.outbox = m.transport->outbox();
  m.page->caller = Caller{m.context.config.main_window.label, m.origin, true};
  m.page->deliver = [outbox = m.outbox](const std::string& name, const std::string& payload) {
    outbox.event(name, payload);
  };
  attach_page(m.page);
  m.lane->start();
  m.transport->serve();
  return m.port;
}

void LoopbackServer::stop() {
  Impl& m = *impl_;
  if (!m.transport) return;
  detach_page(m.page);
  m.transport->stop();
  m.lane->stop();
  m.turns->clear();
  m.transport.reset();
}

int LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }
loopback::Held LoopbackServer::held() const { return impl_->transport ? impl_->transport->held() : loopback::Held{}; }

Result<int> parse_serve_ui_address(const std::string& text) {
  std::string port = text;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    const std::string host = text.substr(0, colon);
    if (host != "127.0.0.1")
      return fail("--serve-ui binds 127.0.0.1 only, not {}", host.empty() ? "an empty host" : host);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return fail("--serve-ui needs a port number, not {}", text);
  const int n = std::stoi(port);
  if (n > 65535) return fail("--serve-ui needs a port number, not {}", text);
  return n;
}

std::string random_token() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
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
