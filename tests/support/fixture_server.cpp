/*
 * Runs an httplib server on a loopback port and gives each GET or POST a scripted answer. A
 * request enters through serve(), which logs it and picks a handler or the path's next reply under
 * mu_, then goes on with copies after the lock is released. answer() turns a Reply into a status,
 * headers and usually a content provider, which httplib calls piece by piece until the body ends
 * or the provider returns false. Header delays, stalls and trickles all sleep in wait_for();
 * release_stalls() ends those waits for good, since released_ is never set back.
 */
#include "support/fixture_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace corvalith::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "bytes=N-" -> N; anything else -> nullopt.
std::optional<size_t> range_start(const std::string& v) {
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  // The search starts at 6, just past "bytes=". For "bytes=100-" the dash is at 9 and the three
  // characters from 6 give 100; for "bytes=-500" it is at 6, so no start was given and the result
  // is nullopt.
  auto dash = v.find('-', 6);
  if (dash == std::string::npos || dash == 6) return std::nullopt;
  // stoull throws when no number leads the text or when it does not fit; either way the caller
  // then serves the whole body, as if no Range had been sent.
  try {
    return static_cast<size_t>(std::stoull(v.substr(6, dash - 6)));
  } catch (...) {
    return std::nullopt;
  }
}

// A stalled body never waits longer than this, so a broken test cannot hang the suite.
constexpr std::chrono::seconds kStallCap{60};

}  // namespace

Reply Reply::ok(std::string body, std::string content_type) {
  Reply r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}
Reply Reply::json(std::string body) { return ok(std::move(body), "application/json"); }
Reply Reply::html(std::string body, int status) {
  Reply r = ok(std::move(body), "text/html; charset=utf-8");
  r.status = status;
  return r;
}
Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  r.body = "status " + std::to_string(status);
  r.content_type = "text/plain";
  return r;
}
Reply Reply::too_many(std::optional<std::string> retry_after) {
  Reply r = status_only(429);
  if (retry_after) r.headers.emplace_back("Retry-After", *retry_after);
  return r;
}
Reply Reply::file(std::string body) {
  Reply r = ok(std::move(body));
  r.honour_range = true;
  return r;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

FixtureServer::FixtureServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // Batches run up to 64 transfers at once; every keep-alive connection holds a thread.
  server_->new_task_queue = [] { return new httplib::ThreadPool(72); };
  server_->set_keep_alive_max_count(100000);
  // An idle connection gives its pool thread back after one second.
  server_->set_keep_alive_timeout(1);
  // httplib gives up a write after 5 s without progress and cuts the body short; a loaded
  // machine can leave a reading client unscheduled that long, and a cut body is another answer.
  server_->set_write_timeout(120, 0);
  server_->set_read_timeout(120, 0);
  auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  // bind_to_any_port answers the port it got, bind_to_port only whether it worked, so the second
  // is mapped to the port or -1 and one check covers both.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fixture server: cannot bind 127.0.0.1");
  // The port is bound already, so only accepting moves to the thread. The constructor returns once
  // the server reports that it is running, so a first request or an early stop() meets a live
  // server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer() {
  // Must come before stop() and join(): a body waiting in wait_for() holds its pool thread, and
  // the listening thread does not end until the pool has finished.
  release_stalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FixtureServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FixtureServer::route(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(replies);
  // Registering a path again starts its replies from the first one.
  served_[path] = 0;
}

void FixtureServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(handler);
}

std::vector<LoggedRequest> FixtureServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> FixtureServer::requests(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t FixtureServer::count(std::string_view path) const { return requests(path).size(); }

void FixtureServer::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void FixtureServer::release_stalls() {
  {
    // Set under the lock, so that a waiter cannot check the flag, miss the notification and then
    // sleep its full time.
    std::lock_guard lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
}

bool FixtureServer::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // True means the whole time passed. Once released_ is set this returns false without sleeping,
  // so later header delays are skipped and a trickling body is cut after its current piece.
  return !released_cv_.wait_for(lock, d, [this] { return released_; });
}

void FixtureServer::serve(const httplib::Request& req, httplib::Response& res) {
  LoggedRequest logged{req.method, req.path, {}, req.body, req.target};
  for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
  // httplib would cut the body to the asked range by itself; ranges are ours to decide.
  const_cast<httplib::Request&>(req).ranges.clear();

  Handler handler;
  std::optional<Reply> reply;
  {
    // Handler and reply are copied out because route() and handle() may replace them meanwhile,
    // and because answer() can reach wait_for(), which locks mu_ itself and would deadlock if it
    // were still held here.
    std::lock_guard lock(mu_);
    log_.push_back(std::move(logged));
    if (auto h = handlers_.find(req.path); h != handlers_.end()) {
      handler = h->second;
    } else if (auto r = routes_.find(req.path); r != routes_.end() && !r->second.empty()) {
      size_t& n = served_[req.path];
      // With two replies, the first three requests take index 0, 1 and 1: the index stops at the
      // last reply while the count goes on.
      reply = r->second[std::min(n, r->second.size() - 1)];
      ++n;
    }
  }
  if (handler) return handler(req, res);
  if (!reply) {
    res.status = 404;
    res.set_content("no route", "text/plain");
    return;
  }
  answer(*reply, req, res);
}

void FixtureServer::answer(const Reply& reply, const httplib::Request& req, httplib::Response& res) {
  if (reply.before) reply.before();
  if (reply.delay_headers.count() > 0) wait_for(reply.delay_headers);
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);

  res.status = reply.status;
  // This branch returns early, so Range, truncation, stall and trickle settings have no effect on
  // a generated body.
  if (reply.generated_bytes) {
    const uint64_t total = reply.generated_bytes;
    auto piece = std::make_shared<std::string>(64 * 1024, 'x');
    auto provider = [piece, total](size_t offset, httplib::DataSink& sink) {
      if (offset >= total) {
        sink.done();
        return true;
      }
      // The last piece is shortened to what is left: a total of 100000 goes out as 65536 and then
      // 34464 bytes.
      return sink.write(piece->data(), static_cast<size_t>(std::min<uint64_t>(piece->size(), total - offset)));
    };
    if (reply.undeclared) {
      res.set_chunked_content_provider(reply.content_type.c_str(), provider);
    } else {
      res.set_content_provider(static_cast<size_t>(total), reply.content_type.c_str(),
                               [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
    }
    return;
  }
  // Shared with the provider below, which httplib calls after this function has returned and the
  // caller's reply is gone.
  auto body = std::make_shared<std::string>(reply.body);
  if (reply.honour_range && req.has_header("Range")) {
    auto start = range_start(req.get_header_value("Range"));
    // A start equal to the size is already past the last byte, so an empty body answers 416 to
    // every start.
    if (start && *start >= body->size()) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
      res.set_content("", "text/plain");
      return;
    }
    if (start) {
      // For "bytes=100-" on 1000 bytes with a skew of -10, from is 90: the header says "bytes
      // 90-999/1000" and 910 bytes follow. The clamp keeps substr() within the body.
      long from = static_cast<long>(*start) + reply.range_skew;
      from = std::clamp<long>(from, 0, static_cast<long>(body->size()));
      size_t total = body->size();
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
                                          std::to_string(total));
      *body = body->substr(static_cast<size_t>(from));
    }
  }

  // Taken after the range cut, so truncate_at and stall_after count from the first byte served,
  // not from the start of the file.
  const size_t length = body->size();
  size_t limit = length;
  if (reply.truncate_at) limit = std::min(limit, *reply.truncate_at);
  std::optional<size_t> stall = reply.stall_after;
  const size_t step = reply.trickle_bytes ? reply.trickle_bytes : 64 * 1024;
  const auto every = reply.trickle_every;

  if (length == 0 && !stall) {
    res.set_content("", reply.content_type.c_str());
    return;
  }
  res.set_content_provider(
      length, reply.content_type.c_str(),
      [this, body, limit, stall, step, every](size_t offset, size_t, httplib::DataSink& sink) -> bool {
        // Checked before the limit, so a stall at the same offset as a truncation wins. Returning
        // false makes httplib drop the connection with the declared length unmet.
        if (stall && offset >= *stall) {
          wait_for(kStallCap);
          return false;
        }
        if (offset >= limit) return false;  // truncated: the connection closes short
        size_t end = std::min(limit, offset + step);
        // Ends a piece exactly at the stall: with 200000 bytes, a stall at 100000 and the default
        // step, 65536 and 34464 bytes go out before the wait.
        if (stall) end = std::min(end, *stall);
        if (end > offset && !sink.write(body->data() + offset, end - offset)) return false;
        if (every.count() > 0 && !wait_for(every)) return false;
        return true;
      });
}

}  // namespace corvalith::test
