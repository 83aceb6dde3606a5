#include "net/system_proxy.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "core/log.h"
#include "net/url.h"

namespace corvalith::net {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::net::http";

// libcurl's own names: it never reads HTTP_PROXY in capitals (a CGI server's request header
// could set it), and an empty value counts as unset.
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

const char* set_variable(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::string scheme_of(std::string_view url) {
  const auto colon = url.find("://");
  return colon == std::string_view::npos ? std::string() : ascii::to_lower(url.substr(0, colon));
}

// The variable libcurl takes for an address of this scheme, as it looks them up.
const char* variable_proxy_for(const std::string& scheme) {
  if (scheme == "http") {
    if (const char* v = set_variable("http_proxy")) return v;
  } else if (scheme == "https") {
    if (const char* v = set_variable("https_proxy")) return v;
    if (const char* v = set_variable("HTTPS_PROXY")) return v;
  }
  if (const char* v = set_variable("all_proxy")) return v;
  return set_variable("ALL_PROXY");
}

// Whether no_proxy (else NO_PROXY) may send `host` past the proxy, as libcurl reads it: a
// name at or below a listed domain, "*". An entry this does not judge (an address range)
// counts as covering every host: a refusal is named only when the proxy surely had the request.
bool no_proxy_may_cover(const std::string& host) {
  const char* list = set_variable("no_proxy");
  if (!list) list = set_variable("NO_PROXY");
  if (!list) return false;
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto end = rest.find_first_of(", ");
    std::string entry = ascii::to_lower(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.empty()) continue;
    if (entry == "*" || entry.find('/') != std::string::npos) return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (name == entry) return true;
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// One look-up, shared by the caller and the resolver's thread, whichever lets go last.
struct Lookup {
  std::string url;
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mu;
  std::condition_variable answered;
  bool done = false;                                // guarded by mu
  bool overdue = false;                             // guarded by mu: the caller stopped waiting
  std::optional<std::vector<std::string>> answers;  // guarded by mu
  ~Lookup() { g_object_unref(cancellable); }
};

// The resolver runs on a thread of its own, in a main context of its own: asynchronous
// look-ups there neither need nor hold the window's loop, and one that blocks inside the
// resolver blocks only that thread, while its callers stop waiting at their limit.
class ResolverThread {
 public:
  static ResolverThread& get() {
    static ResolverThread* instance = new ResolverThread();  // lives until the process ends
    return *instance;
  }

  std::optional<std::vector<std::string>> lookup(std::string_view url, std::chrono::milliseconds limit) {
    // A look-up still owed past its limit: the resolver is stuck, do not wait on it again.
    if (overdue_.load() > 0) return std::nullopt;
    auto job = std::make_shared<Lookup>();
    job->url = std::string(url);
    g_main_context_invoke(context_, &ResolverThread::start, new std::shared_ptr<Lookup>(job));
    std::unique_lock lock(job->mu);
    if (job->answered.wait_for(lock, limit, [&] { return job->done; })) return job->answers;
    job->overdue = true;
    const bool first = overdue_.fetch_add(1) == 0;  // under the job's lock, before its answer can come
    lock.unlock();
    if (first)
      log::warn(kTarget,
                "The desktop's proxy setting gave no answer within {}s; connecting without a proxy until it does",
                std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    g_cancellable_cancel(job->cancellable);
    return std::nullopt;
  }

 private:
  ResolverThread() : context_(g_main_context_new()) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      GMainLoop* loop = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }

  static gboolean start(gpointer data) {
    auto* held = static_cast<std::shared_ptr<Lookup>*>(data);
    // Made here the first time, so that the resolver's settings report their changes here.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    g_proxy_resolver_lookup_async(resolver, (*held)->url.c_str(), (*held)->cancellable, &ResolverThread::finish, held);
    return G_SOURCE_REMOVE;
  }

  static void finish(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Lookup>> held(static_cast<std::shared_ptr<Lookup>*>(data));
    Lookup& job = **held;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
    std::optional<std::vector<std::string>> answers;
    if (proxies) {
      answers.emplace();
      for (gchar** p = proxies; *p; ++p) answers->emplace_back(*p);
      g_strfreev(proxies);
    } else {
      // Once: a setting that cannot be read fails every transfer's look-up alike.
      static std::atomic<bool> told{false};
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !told.exchange(true))
        log::warn(kTarget, "The desktop's proxy setting could not be read: {}", error ? error->message : "no answer");
      g_clear_error(&error);
    }
    std::lock_guard lock(job.mu);
    if (job.overdue) get().overdue_.fetch_sub(1);
    job.answers = std::move(answers);
    job.done = true;
    job.answered.notify_all();
  }

  GMainContext* context_;
  std::atomic<int> overdue_{0};  // look-ups whose callers stopped waiting and that are still owed
};

}  // namespace

bool proxy_variables_set() {
  for (const char* name : kProxyVariables)
    if (set_variable(name)) return true;
  return false;
}

std::string curl_proxy_for(const std::vector<std::string>& answers) {
  // GIO's "socks" is any version, tried from 5 down; libcurl's "socks" is version 4. Names
  // are resolved by a SOCKS 5 proxy, as GIO has them resolved (socks5h).
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http", "http"},      {"https", "https"},     {"socks", "socks5h"},
      {"socks5", "socks5h"}, {"socks4a", "socks4a"}, {"socks4", "socks4"},
  };
  for (const std::string& answer : answers) {
    const std::string scheme = scheme_of(answer);
    if (scheme == "direct") return "";
    for (const auto& [gio, curl] : kSchemes)
      if (scheme == gio) return std::string(curl) + answer.substr(scheme.size());
  }
  return "";
}

std::string proxy_authority(std::string_view proxy) {
  std::string scheme = "http";
  if (const auto colon = proxy.find("://"); colon != std::string_view::npos) {
    scheme = ascii::to_lower(proxy.substr(0, colon));
    proxy.remove_prefix(colon + 3);
  }
  proxy = proxy.substr(0, proxy.find_first_of("/?#"));
  if (const auto at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  const auto bracket = proxy.rfind(']');
  const auto colon = proxy.rfind(':');
  const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (has_port) return std::string(proxy);
  return fmt::format("{}:{}", proxy, scheme == "https" ? 443 : 1080);
}

std::optional<std::vector<std::string>> desktop_proxy_for(std::string_view url, std::chrono::milliseconds limit) {
  return ResolverThread::get().lookup(url, limit);
}

ProxyRoute route_through_proxy(void* handle, std::string_view url) {
  CURL* easy = static_cast<CURL*>(handle);
  // The proxy's answer to a CONNECT is not the server's head: keep it from the callbacks
  // (CURLINFO_HTTP_CONNECTCODE still has its status).
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const std::string scheme = scheme_of(url);
  ProxyRoute route;
  std::string proxy;
  bool maybe_past = false;  // no_proxy may send this request past the variables' proxy
  if (proxy_variables_set()) {
    if (const char* v = variable_proxy_for(scheme)) proxy = v;
    auto parts = parse_url(url);
    maybe_past = !parts || no_proxy_may_cover(parts->host);
  } else {
    // The resolver (a PAC script among them) learns the server, never the path or the query,
    // which may carry what only the server is to read.
    const std::string origin = origin_of(url);
    if (!origin.empty())
      if (auto answers = desktop_proxy_for(origin + "/", kLookupLimit)) proxy = curl_proxy_for(*answers);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  }
  if (proxy.empty()) return route;
  route.authority = proxy_authority(proxy);
  const std::string kind = proxy.find("://") == std::string::npos ? "http" : scheme_of(proxy);
  route.forwards_plain = scheme == "http" && (kind == "http" || kind == "https") && !maybe_past;
  return route;
}

std::optional<std::string> proxy_refusal(const ProxyRoute& route, long connect_code, long status,
                                         const std::vector<Header>& head) {
  if (route.authority.empty()) return std::nullopt;
  bool refused = connect_code == 407 || connect_code == 401;
  if (route.forwards_plain) {
    // A proxy adds Via to every answer it forwards; its own answer has none.
    refused = refused || status == 407 || (status == 401 && !find_header(head, "via"));
  }
  if (!refused) return std::nullopt;
  return fmt::format("The proxy {} refused the credentials", route.authority);
}

}  // namespace corvalith::net
