/*
 * Runs each HTTP request on its own libcurl easy handle and turns the outcome into a reply.
 * Requests go through HttpClient::perform, which sets the options, lets curl call on_header,
 * on_write and on_progress, and then reads what those callbacks left in a Transfer on its stack. A
 * callback can stop curl only by its return value, so the reason for the stop travels in that
 * Transfer. What lasts between calls is the Shared pool, which several clients may hold. The rest
 * is parsing and text helpers, and the clock behind timed waits.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/ascii.h"
#include "core/log.h"
#include "core/runtime.h"
#include "net/system_proxy.h"
#include "net/trust_store.h"
#include "net/url.h"

namespace corvalith::net {
namespace {

// curl_global_init is not thread-safe; run it once before the first handle.
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A head line's text without the white space around it and its line end.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Collects the headers of the final response; redirects and interim responses start over.
struct Transfer {
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  HttpResponse response;
  // Status and headers of the response now being read. They become the reply's only when
  // deliver_head moves them into `response`, so a redirect's headers do not leak into the final
  // answer.
  long pending_status = 0;
  std::vector<Header> pending_headers;
  bool head_delivered = false;
  // Set when on_head declined the body. perform treats this as a normal end and returns the head
  // without an error.
  bool stopped_at_head = false;
  // Set when on_chunk or on_tick asked to stop; perform then reports Aborted whatever code curl
  // gives.
  bool aborted = false;
  bool follow_redirects = true;
  std::string_view redirects_within;  // empty: every redirect is followed
  std::string refused_redirect;       // the address a bounded redirect would have gone to
  uint64_t max_body = 0;              // 0: no limit
  uint64_t received = 0;
  bool too_large = false;
  // Filled in before the transfer starts, because deliver_head needs it during the transfer to
  // recognise a refusal by the proxy.
  ProxyRoute route;
  std::optional<std::string> proxy_refused;  // the proxy's own answer refused its credentials
};

// Before curl follows it: a bounded transfer goes on only to an address within its bound.
bool redirect_allowed(Transfer& t) {
  if (t.redirects_within.empty()) return true;
  // Not null after the loop, since on_header calls this only when a Location header is present.
  // With several, the last one is judged.
  const std::string* location = nullptr;
  for (const auto& h : t.pending_headers)
    if (ascii::iequals(h.name, "location")) location = &h.value;
  // The address of the current hop, not of the first request, is the base for a relative Location
  // such as "/next".
  char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  auto target = resolve_url(current ? current : "", *location);
  if (target && url_within(*target, t.redirects_within)) return true;
  // perform recognises a refused redirect by this text being filled. A Location that cannot be
  // resolved is refused too, and reported as it came.
  t.refused_redirect = target ? *target : *location;
  return false;
}

// Makes the pending head the final one, once, and decides whether the body may follow. False stops
// the transfer, and the field set on the way tells perform why. The flag is set first, so later
// calls from on_write pass straight through.
bool deliver_head(Transfer& t) {
  if (t.head_delivered) return true;
  t.head_delivered = true;
  t.response.status = t.pending_status;
  t.response.headers = std::move(t.pending_headers);
  // Here the proxy's refusal would be the answer itself, so the CONNECT code is passed as 0;
  // perform checks the CONNECT case after the transfer.
  if ((t.proxy_refused = proxy_refusal(t.route, 0, t.response.status, t.response.headers))) return false;
  if (t.max_body) {
    // A declared length over the limit ends the transfer before any body is handed on. Without a
    // usable Content-Length, on_write's count enforces the limit.
    if (auto declared = t.response.content_length(); declared && *declared > t.max_body) {
      t.too_large = true;
      return false;
    }
  }
  if (t.handlers->on_head && !t.handlers->on_head(t.response)) {
    t.stopped_at_head = true;
    return false;
  }
  return true;
}

// curl calls this for each head line. Returning the full length goes on; returning 0 makes curl
// end with CURLE_WRITE_ERROR, which perform interprets through the Transfer's fields.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  const HeadLine line = read_head_line(std::string_view(data, len));
  switch (line.kind) {
    case HeadLine::Kind::Status:
      t.pending_headers.clear();
      t.pending_status = line.status;
      return len;
    case HeadLine::Kind::End:
      // End of one response's head. Interim answers and followed redirects are not the head.
      if (t.pending_status >= 100 && t.pending_status < 200) return len;
      // A 3xx answer without a Location, such as a 304, has nowhere to lead and is delivered as
      // the final head.
      if (t.follow_redirects && t.pending_status >= 300 && t.pending_status < 400 &&
          find_header(t.pending_headers, "location"))
        return redirect_allowed(t) ? len : 0;
      if (!deliver_head(t)) return 0;
      return len;
    case HeadLine::Kind::Field:
      t.pending_headers.push_back(line.field);
      return len;
    case HeadLine::Kind::Other:
      return len;
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!deliver_head(t)) return 0;
  // Counted before the handler sees the chunk, so the handler never gets bytes past the limit.
  // With a limit of 10 and two chunks of 6, the first is delivered and the second, making 12, is
  // refused; exactly 10 would pass.
  t.received += len;
  if (t.max_body && t.received > t.max_body) {
    t.too_large = true;
    return 0;
  }
  // Without a chunk handler the body is dropped.
  if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, len))) {
    t.aborted = true;
    return 0;
  }
  return len;
}

// A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which lets on_tick cancel a
// transfer even while no data arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handlers->on_tick && !t.handlers->on_tick()) {
    t.aborted = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Sorts curl's codes into the kinds callers act on. The text is curl's detailed message when there
// is one, else its general text for the code. The kind is a first guess for write errors, since a
// callback may have stopped for several reasons; perform handles those cases itself.
HttpError http_error_from_curl(int code, std::string_view detail) {
  HttpError e;
  auto c = static_cast<CURLcode>(code);
  e.text = detail.empty() ? std::string(curl_easy_strerror(c)) : std::string(detail);
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = HttpErrorKind::Timeout;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      e.kind = HttpErrorKind::Connect;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
      e.kind = HttpErrorKind::Request;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      e.kind = HttpErrorKind::Decode;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      e.kind = HttpErrorKind::Aborted;
      break;
    default:
      e.kind = HttpErrorKind::Other;
      break;
  }
  return e;
}

// Codes outside the table give an empty phrase, which status_text replaces with a placeholder.
std::string_view reason_phrase(long s) {
  switch (s) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// Keeps the unreserved characters of RFC 3986 and encodes every other byte. "/" becomes "%2F", so
// this suits one component of a URL, not a whole one; the two UTF-8 bytes of "é" become "%C3%A9".
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 after the shift, not a
  // negative one.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Judges by the text alone, without a name look-up: "localhost" in any letter case, "[::1]", or a
// full dotted address starting with 127. Anything else, including a URL without "://", is false.
bool is_loopback_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
    return host == "::1";
  }
  host = host.substr(0, host.find(':'));
  const std::string lower = ascii::to_lower(host);
  if (lower == "localhost") return true;
  // A dotted IPv4 address in 127.0.0.0/8: four decimal parts, the first 127.
  if (lower.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= lower.size()) {
    size_t dot = lower.find('.', i);
    if (dot == std::string::npos) dot = lower.size();
    std::string_view part = std::string_view(lower).substr(i, dot - i);
    // At most three digits keeps the value at 999 or less before the check against 255.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// Uses the largest unit that divides the limit evenly, so the number is never rounded: 2097152
// gives "2 MiB", 65536 gives "64 KiB" and 1536 stays "1536 bytes".
std::string too_large_text(uint64_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0)
    return fmt::format("the answer is larger than {} MiB", limit >> 20);
  if (limit >= 1024 && limit % 1024 == 0) return fmt::format("the answer is larger than {} KiB", limit >> 10);
  return fmt::format("the answer is larger than {} bytes", limit);
}

std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Classifies one raw line for on_header. The order matters: a status line is tested first, then
// the blank line that ends the head, and only then a field. A line without a colon keeps
// HeadLine's default kind.
HeadLine read_head_line(std::string_view line) {
  HeadLine out;
  if (line.rfind("HTTP/", 0) == 0) {
    out.kind = HeadLine::Kind::Status;
    auto sp = line.find(' ');
    // The three characters after the first space are the code, so both "HTTP/1.1 404 Not Found"
    // and "HTTP/2 200" work.
    if (sp != std::string_view::npos)
      out.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return out;
  }
  if (trim_line(line).empty()) {
    out.kind = HeadLine::Kind::End;
    return out;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return out;
  out.kind = HeadLine::Kind::Field;
  out.field = {std::string(trim_line(line.substr(0, colon))), std::string(trim_line(line.substr(colon + 1)))};
  return out;
}

// Returns the first match, ignoring letter case. The pointer leads into the given vector and is
// valid only while that vector is unchanged.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (ascii::iequals(h.name, name)) return &h.value;
  return nullptr;
}

const std::string* HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

// Accepts digits only; an empty value, a sign or a list such as "12, 12" counts as no declared
// length.
std::optional<uint64_t> HttpResponse::content_length() const {
  const std::string* v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, so the next step cannot wrap: at the largest n let through, n *
    // 10 + 9 still fits. The price is that the top six 64-bit values are refused as well.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The pool of one client: connections, TLS sessions and name look-ups shared by its calls.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own lock number, so a name look-up
  // does not wait for a connection's lock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) { static_cast<Shared*>(p)->locks[d].lock(); }
  static void unlock(CURL*, curl_lock_data d, void* p) { static_cast<Shared*>(p)->locks[d].unlock(); }

  Shared() {
    share = curl_share_init();
    // Without a share handle the client still works; perform then leaves sharing out.
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The lock callbacks get this address back, so a Shared must stay where it was built. Clients
    // hold it through a shared_ptr and never move the object itself.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

HttpClient::HttpClient(const HttpClientConfig& config) : config_(config), shared_(std::make_shared<Shared>()) {}
// Keeps its own configuration but joins the other client's pool, which lives until the last client
// holding it is gone.
HttpClient::HttpClient(const HttpClientConfig& config, const HttpClient& pool)
    : config_(config), shared_(pool.shared_) {}
HttpClient::~HttpClient() = default;

// Sets what the configuration decides for every request of this client. perform applies the
// request's own options afterwards, so those win.
void HttpClient::apply_options(void* handle) const {
  CURL* easy = static_cast<CURL*>(handle);
  if (config_.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  // curl takes whole seconds here: 90500 ms becomes 90, and anything under a second is raised to
  // 1.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::max<int64_t>(1, config_.pool_idle_timeout.count() / 1000)));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, static_cast<long>(std::max<uint32_t>(1, config_.max_idle_per_host)));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  if (config_.http1_only) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Outside input names the URLs (manifests, catalogues): never let them reach file://, ftp://...
  const char* protocols = config_.https_only ? "https" : "http,https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for time-outs, which do not suit a program with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // libcurl's threaded resolver otherwise waits for a look-up it gave up on at the connect
  // limit until getaddrinfo returns (its own retries, 10 s to minutes): it is left to end on
  // its thread, which frees what it holds.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  apply_trust(easy);
}

HttpReply HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers) const {
  // A streamed body has no limit unless the request sets one, whereas send falls back to
  // kMaxDocumentBytes.
  return perform(request, handlers, request.max_body.value_or(0));
}

// Performs one request from handle to reply. The Transfer, the error buffer and the header list
// must all outlive curl_easy_perform, and the handle is freed before any of them goes away.
HttpReply HttpClient::perform(const HttpRequest& request, const StreamHandlers& handlers, uint64_t max_body) const {
  ensure_curl_global();
  HttpReply reply;
  CURL* easy = curl_easy_init();
  if (!easy) {
    reply.error = HttpError{HttpErrorKind::Other, "failed to create a transfer handle"};
    return reply;
  }
  Transfer t;
  t.easy = easy;
  t.handlers = &handlers;
  t.redirects_within = request.redirects_within;
  t.max_body = max_body;
  {
    apply_options(easy);
    if (shared_->share) curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (request.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    // A request can tighten the client's protocols to https, but has no means to loosen them.
    if (request.https_only) {
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : std::string();
      // The size must be set before COPYPOSTFIELDS, because curl copies the body at that call and
      // would otherwise stop at the first zero byte.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (handlers.on_tick) {
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc;
    {
      runtime::WaitScope waiting;  // the transfer waits on the server, not on the pool
      t.route = route_through_proxy(easy, request.url);
      rc = curl_easy_perform(easy);
    }
    // The proxy's answer to CONNECT, or 0 when no tunnel was asked for.
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (!t.proxy_refused) t.proxy_refused = proxy_refusal(t.route, connect_code, 0, {});
    // The order of these branches matters: a refusal, an oversized answer and a blocked redirect
    // may all reach here as the same curl write error, so the specific reasons are tested before
    // the general one.
    if (t.proxy_refused) {
      reply.error = HttpError{HttpErrorKind::Request, *t.proxy_refused};
      reply.error->proxy_refused = true;
      // Dropped so that the caller cannot take the proxy's answer for the server's.
      t.response = HttpResponse{};
    } else if (rc == CURLE_OK) {
      if (!t.head_delivered) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        // curl's code is used only when no status line was read.
        if (!t.pending_status) t.pending_status = code;
        deliver_head(t);
      }
    } else if (t.too_large) {
      reply.error = HttpError{HttpErrorKind::TooLarge, too_large_text(t.max_body)};
    } else if (!t.refused_redirect.empty()) {
      reply.error =
          HttpError{HttpErrorKind::Request, fmt::format("the redirect to {} leaves {}, so it was not followed",
                                                        log::cut(t.refused_redirect), request.redirects_within)};
    } else if (!(t.stopped_at_head && (rc == CURLE_WRITE_ERROR))) {
      reply.error = http_error_from_curl(rc, errbuf);
      if (t.aborted) reply.error->kind = HttpErrorKind::Aborted;
      // A connect time limit is a time-out to curl; no connect time tells it apart.
      curl_off_t connected_after = 0;
      // Zero means no connection was completed. Together with no status seen, that marks a
      // time-out as unreachable, while a server that connected and then stayed silent is not.
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_after);
      reply.error->unreachable = reply.error->kind == HttpErrorKind::Connect ||
                                 (reply.error->kind == HttpErrorKind::Timeout && connected_after == 0 &&
                                  !t.head_delivered && t.pending_status == 0);
    }
    char* eff = nullptr;
    // The text belongs to the handle, so it is copied before the clean-up below.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.response.effective_url = eff;
    reply.response = std::move(t.response);
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
  }
  return reply;
}

HttpReply HttpClient::send(const HttpRequest& request) const {
  HttpReply reply;
  std::string body;
  StreamHandlers h;
  h.on_chunk = [&](std::string_view c) {
    body.append(c);
    return true;
  };
  reply = perform(request, h, request.max_body.value_or(kMaxDocumentBytes));
  // Put in after perform, which builds the whole response anew. After a failure it holds the bytes
  // that came before it.
  reply.response.body = std::move(body);
  return reply;
}

HttpReply HttpClient::get(std::string_view url, std::vector<Header> headers) const {
  HttpRequest r;
  r.url = std::string(url);
  r.headers = std::move(headers);
  return send(r);
}

HttpReply HttpClient::post_json(std::string_view url, std::string body, std::vector<Header> headers) const {
  HttpRequest r;
  r.method = "POST";
  r.url = std::string(url);
  r.headers = std::move(headers);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return send(r);
}

namespace {
// The only thing that can fail is getting curl's handles.
Status probe_curl() {
  ensure_curl_global();
  CURL* probe = curl_easy_init();
  if (!probe) return fail("Failed to create HTTP client: {}", "libcurl could not create a handle");
  curl_easy_cleanup(probe);
  return {};
}
}  // namespace

Result<std::unique_ptr<HttpClient>> build_http_client(const HttpClientConfig& config) {
  // The probe goes first because it also runs curl's global set-up, which must precede the share
  // handle made in the client's constructor.
  CV_TRY(probe_curl());
  return std::make_unique<HttpClient>(config);
}

Result<std::unique_ptr<HttpClient>> build_http_client(const HttpClientConfig& config, const HttpClient& pool) {
  CV_TRY(probe_curl());
  return std::make_unique<HttpClient>(config, pool);
}

RetryClock RetryClockCell::get() const {
  // Hands out a copy, so a caller can wait on its clock without holding the lock while another
  // thread sets a new one.
  std::lock_guard lock(mu_);
  return clock_;
}

void RetryClockCell::set(RetryClock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

// Rounds to the nearest millisecond: 250 ms at a scale of 0.5 gives 125.
std::chrono::milliseconds RetryClock::scaled(std::chrono::milliseconds d) const {
  if (scale == 1.0) return d;
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(static_cast<double>(d.count()) * scale)));
}

void RetryClock::sleep(std::chrono::milliseconds d) const {
  // The observer is told the unscaled wait, even when scaling leaves nothing to sleep.
  if (on_wait) on_wait(d);
  auto s = scaled(d);
  if (s.count() <= 0) return;
  runtime::WaitScope waiting;
  std::this_thread::sleep_for(s);
}

// The non-blocking counterpart of sleep: `next` is handed to `defer` if set, else to the runtime's
// timer, and is not called directly here even for a zero wait. Negative waits become zero.
void RetryClock::after(std::chrono::milliseconds d, std::function<void()> next) const {
  if (on_wait) on_wait(d);
  auto s = std::max(scaled(d), std::chrono::milliseconds(0));
  if (defer)
    defer(s, std::move(next));
  else
    runtime::after(s, std::move(next));
}

std::string compact_duration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  // The padding to three digits keeps the value right: 1050 ms gives "1.050" and ends as "1.05s".
  std::string s = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
  while (s.back() == '0') s.pop_back();
  // The point stops the zero trimming, so 10000 ms goes from "10.000" to "10." and then "10s", not
  // "1s".
  if (s.back() == '.') s.pop_back();
  return s + "s";
}

}  // namespace corvalith::net
