// The HTTP client factory. An operation that talks to a web service builds an HttpClient from
// a plain preset and uses it for that operation's requests; a few are kept for the process
// (the mod installations' look-up client, and the mod file clients on its pool), so that their
// connections serve the next operation. All clients speak only http and https (redirects
// included), carry kUserAgent, TCP keep-alive (30 s idle) and no-delay.
//
// Certificates: the one trust store of the process (net/trust_store.h): the system's, or the
// file and folder named by SSL_CERT_FILE and SSL_CERT_DIR (mirrors with a private CA and the
// benchmarks use them), read once per run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalith::net {

// The fixed browser-like User-Agent, sent by every client on every platform.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/143.0.0.0 Safari/537.36";

// A preset: built by the caller at each call site.
struct HttpClientConfig {
  std::chrono::milliseconds timeout{30'000};            // whole request, body included
  std::chrono::milliseconds connect_timeout{15'000};    // TCP and TLS
  std::chrono::milliseconds pool_idle_timeout{60'000};  // idle pooled connection lifetime
  uint32_t max_idle_per_host = 10;
  bool http1_only = true;
  bool https_only = false;  // refuse http, redirects included
  bool user_agent = true;   // sends kUserAgent; false: no User-Agent header at all

  bool operator==(const HttpClientConfig&) const = default;
};

// How a request failed when no (complete) response came. Classified once, from the curl code.
enum class HttpErrorKind {
  Timeout,   // connect or whole-request limit reached
  Connect,   // could not establish the connection (refused, name not resolved, TLS)
  Request,   // failed while sending the request
  Decode,    // the body could not be decoded (bad chunking, content encoding)
  Aborted,   // a callback of ours stopped the transfer
  TooLarge,  // the body is (or was declared) larger than the request takes
  Other,     // anything else, the body's read errors included
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string text;  // the client library's own words
  // No connection to the server was ever made (refused, no route, name unknown, the connect
  // time limit): what a retry soon after is least likely to change.
  bool unreachable = false;
  bool proxy_refused = false;  // the proxy refused its credentials; `text` says which proxy
};

// Maps a CURLcode (passed as int to keep curl out of this header).
HttpError http_error_from_curl(int curl_code, std::string_view detail = {});

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" when there is no standard phrase.
std::string status_text(long status);

struct Header {
  std::string name;
  std::string value;
};

// First header of that name, compared ASCII case-insensitively; nullptr when absent.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// One line of a response head as curl hands it to a header callback, its line end included.
struct HeadLine {
  enum class Kind {
    Status,  // "HTTP/1.1 200 OK": a response starts (an interim one or a redirect's, too)
    End,     // the empty line after the fields
    Field,   // "Name: value", both without white space around them
    Other,   // anything else (no colon): ignored
  };
  Kind kind = Kind::Other;
  long status = 0;  // Status: the three digits after the version; 0 when there are none
  Header field;     // Field
};
HeadLine read_head_line(std::string_view line);

struct HttpResponse {
  long status = 0;
  std::vector<Header> headers;  // of the final response (after redirects), in order
  std::string body;
  std::string effective_url;

  // First header of that name, compared ASCII case-insensitively; nullptr when absent.
  const std::string* header(std::string_view name) const;
  // The declared Content-Length, when present and a number.
  std::optional<uint64_t> content_length() const;
};

// A request answers a response or an HttpError; `ok()` means a response came (any status).
struct HttpReply {
  HttpResponse response;
  std::optional<HttpError> error;
  bool ok() const { return !error.has_value(); }
};

// What `send` keeps of a body when the request names no limit: a JSON document or a page of
// a web service, with room to spare (the largest the launcher reads is well under 1 MiB).
inline constexpr uint64_t kMaxDocumentBytes = 32u << 20;

// "the answer is larger than 8 MiB": the error text of a body past `limit`.
std::string too_large_text(uint64_t limit);

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;  // added to the client's defaults
  std::optional<std::string> body;
  // Narrow the client's settings for this request only: a shorter whole-request limit, and
  // https alone (redirects included) on a client that also speaks http.
  std::optional<std::chrono::milliseconds> timeout;
  bool https_only = false;
  // A bounded request follows a redirect only to an address within this base (same scheme,
  // host and port, path at or below the base's; see url_within); any other redirect ends it
  // with HttpErrorKind::Request before the next request is sent. Empty: no bound.
  std::string redirects_within;
  // The most body bytes taken: a larger declared Content-Length or body ends the transfer
  // with HttpErrorKind::TooLarge as soon as it shows. `send` uses kMaxDocumentBytes when this
  // is unset; `stream` has no limit then.
  std::optional<uint64_t> max_body;
};

// Streaming of a response body. `on_head` runs once, before any chunk, with the final status
// and headers; returning false stops the transfer (the reply then carries the head only and
// no error). `on_chunk` runs for each piece of the body; returning false aborts the transfer
// with HttpErrorKind::Aborted.
struct StreamHandlers {
  std::function<bool(const HttpResponse& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called about once a second while the transfer runs, even when no data arrives; returning
  // false aborts with HttpErrorKind::Aborted. Optional.
  std::function<bool()> on_tick;
};

// Thread-safe: each call uses its own easy handle; the connection pool of the client is shared
// between its calls under a lock. Owned by the operation that built it.
class HttpClient {
 public:
  explicit HttpClient(const HttpClientConfig& config);
  // A client with its own preset on `pool`'s pool of connections, TLS sessions and name
  // look-ups, which the two then share; the pool lives while either client does.
  HttpClient(const HttpClientConfig& config, const HttpClient& pool);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocking; the transfer runs inside a runtime::WaitScope, so a pool thread that calls it
  // leaves the pool its strength. The body is read whole into `response.body`, at most
  // `request.max_body` (by default kMaxDocumentBytes) of it.
  HttpReply send(const HttpRequest& request) const;
  HttpReply get(std::string_view url, std::vector<Header> headers = {}) const;
  // POST with Content-Type "application/json".
  HttpReply post_json(std::string_view url, std::string body, std::vector<Header> headers = {}) const;
  // Blocking like `send`, inside a WaitScope too; the body goes to `handlers.on_chunk`,
  // `response.body` stays empty.
  HttpReply stream(const HttpRequest& request, const StreamHandlers& handlers) const;

  const HttpClientConfig& config() const { return config_; }

  // Applies this client's options (agent, limits, protocols, keep-alive, trust) to a curl
  // easy handle (CURL*), for the batch downloader's own multi loop.
  void apply_options(void* easy) const;

 private:
  HttpReply perform(const HttpRequest& request, const StreamHandlers& handlers, uint64_t max_body) const;
  struct Shared;
  HttpClientConfig config_;
  std::shared_ptr<Shared> shared_;
};

// Builds a new client, or "Failed to create HTTP client: {}".
Result<std::unique_ptr<HttpClient>> build_http_client(const HttpClientConfig& config);
// The same, on the pool of `pool` (the second constructor above).
Result<std::unique_ptr<HttpClient>> build_http_client(const HttpClientConfig& config, const HttpClient& pool);

// How waits between attempts pass. Real time by default; tests shorten them with `scale`
// (delays that are logged and reported stay unscaled), record them with `on_wait`, or hold
// the timed form with `defer`.
struct RetryClock {
  double scale = 1.0;
  std::function<void(std::chrono::milliseconds)> on_wait;  // called with the unscaled delay
  // Replaces the timer of `after`: called with the scaled delay and what is to run then.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> defer;

  std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
  // Blocks the calling thread for scaled(d) after telling on_wait; a task-pool thread waits
  // inside a runtime::WaitScope, so the pool does not lose it meanwhile.
  void sleep(std::chrono::milliseconds d) const;
  // Runs `next` on the task pool after scaled(d), holding no thread meanwhile.
  void after(std::chrono::milliseconds d, std::function<void()> next) const;
};

// A RetryClock that tests replace while other threads read it. Thread-safe: `get` answers a
// copy.
class RetryClockCell {
 public:
  RetryClock get() const;
  void set(RetryClock clock);

 private:
  mutable std::mutex mu_;
  RetryClock clock_;  // guarded by mu_
};

// Percent-encodes every byte but A-Z, a-z, 0-9 and "-._~" (upper-case hex digits), for one
// path segment or query value.
std::string percent_encode(std::string_view s);

// Whether the address names the loopback host (127.0.0.0/8, [::1] or localhost), the one
// place where plain http counts as safe as https.
bool is_loopback_url(std::string_view url);

// "750ms", "1.12s", "60s": the compact duration form used by retry log lines.
std::string compact_duration(std::chrono::milliseconds d);

}  // namespace corvalith::net
