// A loopback HTTP server inside the test process (127.0.0.1, ephemeral port) that stands in
// for any remote service. Tests register routes with scripted replies, each able to carry a
// fault: a status, missing or odd headers, a 200 that ignores Range, a truncated, stalled or
// trickling body. Every request is logged with its headers.
//
// Thread-safe: routes may be changed and the log read while requests are served. The
// destructor releases stalled bodies, so no test waits on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvalith::test {

// One scripted answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;

  // Answer "Range: bytes=N-" with 206 and Content-Range (416 when N is past the end). When
  // false a Range header is ignored and the whole body comes with `status`.
  bool honour_range = false;
  // With honour_range: the 206 states and serves a range starting this many bytes off the one
  // asked for (a server that resumes at the wrong offset).
  long range_skew = 0;

  // Faults of the body. Content-Length always declares the whole body.
  std::optional<size_t> truncate_at;  // send this many bytes, then close
  std::optional<size_t> stall_after;  // send this many bytes, then nothing until released
  size_t trickle_bytes = 0;           // send this many bytes per `trickle_every`
  std::chrono::milliseconds trickle_every{0};
  std::chrono::milliseconds delay_headers{0};  // wait before answering at all
  // In place of `body`: this many bytes of "x", made as they are sent (a huge body that the
  // test never holds), declared by Content-Length unless `undeclared`, then sent chunked.
  uint64_t generated_bytes = 0;
  bool undeclared = false;
  // Runs on the server's thread before anything is answered (a test holds the request there).
  std::function<void()> before;

  static Reply ok(std::string body, std::string content_type = "application/octet-stream");
  static Reply json(std::string body);
  static Reply html(std::string body, int status = 200);
  static Reply status_only(int status);
  // 429, with a Retry-After header when given.
  static Reply too_many(std::optional<std::string> retry_after);
  // The body, answering Range requests.
  static Reply file(std::string body);
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string target;  // the request target as sent: path and query, still encoded
  // First header of that name (ASCII case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class FixtureServer {
 public:
  FixtureServer() : FixtureServer(0) {}
  // On that loopback port (0: any free one), for a server that comes back where it was.
  explicit FixtureServer(int port);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;

  // Replies to GET and POST of `path`, one per request in order; the last repeats.
  void route(const std::string& path, std::vector<Reply> replies);
  void route(const std::string& path, Reply reply) { route(path, std::vector<Reply>{std::move(reply)}); }

  // A hand-written handler for `path` (exact), GET and POST; takes precedence over route().
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void handle(const std::string& path, Handler handler);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(std::string_view path) const;
  size_t count(std::string_view path) const;
  void clear_log();

  // Releases every stalled body now (they end with a closed connection).
  void release_stalls();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  void answer(const Reply& reply, const httplib::Request& req, httplib::Response& res);
  // Waits up to `d`; false when released early.
  bool wait_for(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards the members below
  std::map<std::string, std::vector<Reply>> routes_;
  std::map<std::string, size_t> served_;
  std::map<std::string, Handler> handlers_;
  std::vector<LoggedRequest> log_;
  bool released_ = false;
  std::condition_variable released_cv_;
};

}  // namespace corvalith::test
