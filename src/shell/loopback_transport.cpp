#include "shell/loopback_transport.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <thread>
#include <unordered_map>

#include "core/json.h"
#include "net/http.h"
#include "shell/bridge.h"

namespace corvalith::shell::loopback {
namespace {

using asio::ip::tcp;

constexpr size_t kScratchBytes = 64u << 10;
// A refused request's connection is read, into nothing, until its client has seen the
// answer or this much came: closing with unread bytes would reset the answer away.
constexpr size_t kLingerBytes = 64u << 10;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kKeepAliveComment = std::chrono::seconds(15);
constexpr size_t kBatchBytes = 1u << 20;
// What the client of an event stream may send on it (nothing is expected), discarded.
constexpr size_t kStreamInputBytes = 64u << 10;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

const char* const kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// How long a body of `bytes` may take to come, from its head.
std::chrono::steady_clock::duration body_allowance(const Limits& limits, uint64_t bytes) {
  using Duration = std::chrono::steady_clock::duration;
  Duration allowed = std::chrono::duration_cast<Duration>(limits.body_time);
  if (limits.body_rate > 0)
    allowed += std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limits.body_rate)));
  return allowed;
}

Response refusal(int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = error_answer(net::status_text(status));
  return r;
}

class Connection;

}  // namespace

struct Core {
  // First: destroyed last, after everything that uses it.
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::thread thread;
  const Limits limits;
  const Routes routes;
  Mailboxes mailboxes;
  bool stopping = false;
  size_t bodies = 0;  // bytes of the bodies admitted and not yet answered
  uint64_t accepted = 0;
  uint64_t next_stream = 1;
  std::array<char, kScratchBytes> scratch;  // every read lands here first (one thread)
  std::unordered_map<Connection*, std::shared_ptr<Connection>> all;
  // Without a complete request, oldest first: connections that never carried a request with
  // the token, and those that did.
  std::list<Connection*> waiting;
  std::list<Connection*> kept;
  std::list<Connection*> streams;  // open event streams, oldest first
  std::map<std::string, Connection*> stream_of;
  std::weak_ptr<Core> weak_self;

  Core(Limits l, Routes r) : limits(l), routes(std::move(r)), mailboxes(l.mailboxes) {}

  void accept();
  void trim_waiting();
  void broadcast(const std::shared_ptr<const std::string>& block);
  void deliver(const std::string& client, uint64_t call, const std::string& answer_json);
  // Lets the caller's stream, when one is open, write what waits for it.
  void wake(const std::string& client);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core& core, tcp::socket socket) : core_(core), socket_(std::move(socket)), timer_(core.io) {}

  void start() {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    socket_.set_option(tcp::no_delay(true), ec);
    wait_for_request();
  }

  // Ends the connection now. The object lives on while a handler holds it.
  void close() {
    if (phase_ == Phase::Closed) return;
    const bool stream = phase_ == Phase::Streaming;
    phase_ = Phase::Closed;
    leave_waiting();
    timer_.cancel();
    core_.bodies -= held_;
    held_ = 0;
    if (stream) {
      core_.streams.erase(stream_at_);
      if (auto it = core_.stream_of.find(client_); it != core_.stream_of.end() && it->second == this)
        core_.stream_of.erase(it);
      core_.mailboxes.detach(client_, stream_id_);
    }
    // A stream's written bytes still reach its client: the kernel sends them before the end.
    std::error_code ec;
    socket_.close(ec);
    core_.all.erase(this);  // last: may destroy this
  }

  void push_event(const std::shared_ptr<const std::string>& block) {
    if (phase_ != Phase::Streaming) return;
    if (backlog_ + block->size() > core_.limits.stream_backlog_bytes) return close();
    backlog_ += block->size();
    events_.push_back(block);
    pump();
  }

  // Writes what the stream has to write, when no write is under way.
  void pump() {
    if (phase_ != Phase::Streaming || writing_) return;
    size_t bytes = 0;
    std::vector<asio::const_buffer> buffers;
    while (!events_.empty() && bytes < kBatchBytes) {
      auto block = std::move(events_.front());
      events_.pop_front();
      backlog_ -= block->size();
      bytes += block->size();
      buffers.emplace_back(block->data(), block->size());
      texts_.push_back(std::move(block));
    }
    if (bytes < kBatchBytes) taken_ = core_.mailboxes.take(client_, stream_id_, kBatchBytes - bytes);
    for (const auto& t : taken_) {
      // Numbered only for a caller that asked (it sent a Last-Event-ID): a reader that takes
      // every block for "data: " and JSON sees what it always saw.
      if (numbered_) {
        ids_.push_back(std::make_shared<const std::string>(fmt::format("id: {}\n", t.seq)));
        buffers.emplace_back(ids_.back()->data(), ids_.back()->size());
        bytes += ids_.back()->size();
      }
      texts_.push_back(t.letter->text);
      buffers.emplace_back(t.letter->text->data(), t.letter->text->size());
      bytes += t.letter->text->size();
      letter_ends_.push_back(bytes);
    }
    if (buffers.empty()) return;
    writing_ = true;
    write(std::move(buffers), false, [this](std::error_code ec, size_t written) {
      writing_ = false;
      size_t complete = 0;
      while (complete < letter_ends_.size() && letter_ends_[complete] <= written) ++complete;
      core_.mailboxes.written(client_, taken_, complete, numbered_);
      const bool gave_back = complete < taken_.size();
      taken_.clear();
      texts_.clear();
      ids_.clear();
      letter_ends_.clear();
      if (ec) {
        close();
        // The answers this write could not finish wait again; when the caller has opened
        // another stream meanwhile, that one may be idle and must write them now.
        if (gave_back) core_.wake(client_);
        return;
      }
      pump();
    });
  }

 private:
  enum class Phase { Head, Body, Handling, Writing, Lingering, Streaming, Closed };

  void enter_waiting() {
    if (waiting_in_) return;
    waiting_in_ = trusted_ ? &core_.kept : &core_.waiting;
    waiting_in_->push_back(this);
    waiting_at_ = std::prev(waiting_in_->end());
    core_.trim_waiting();
  }
  void leave_waiting() {
    if (!waiting_in_) return;
    waiting_in_->erase(waiting_at_);
    waiting_in_ = nullptr;
  }

  // Closes the connection when `after` passes before the next arm() or disarm().
  void arm(std::chrono::steady_clock::duration after, std::function<void()> on_expiry = {}) {
    const uint64_t generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation, on_expiry = std::move(on_expiry)](std::error_code ec) {
      if (ec || generation != self->timer_generation_ || self->phase_ == Phase::Closed) return;
      if (on_expiry) return on_expiry();
      self->close();
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  // Reads at most `max` bytes of what has come into in_, then runs `next`; the end of the
  // connection or an error closes it.
  void read_some(size_t max, std::function<void()> next) {
    socket_.async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), max, next = std::move(next)](std::error_code ec) {
          if (ec || self->phase_ == Phase::Closed) return self->close();
          std::error_code read_ec;
          const size_t n = self->socket_.read_some(
              asio::buffer(self->core_.scratch.data(), std::min(max, self->core_.scratch.size())), read_ec);
          if (read_ec == asio::error::would_block || read_ec == asio::error::try_again)
            return self->read_some(max, std::move(next));
          if (read_ec || n == 0) return self->close();
          self->in_.append(self->core_.scratch.data(), n);
          next();
        });
  }

  // Writes every buffer, then `done` with the bytes written (all of them, unless an error
  // came). With `timed`, a write that makes no progress for idle_time closes the connection.
  void write(std::vector<asio::const_buffer> buffers, bool timed, std::function<void(std::error_code, size_t)> done) {
    out_ = std::move(buffers);
    out_written_ = 0;
    out_done_ = std::move(done);
    out_timed_ = timed;
    write_more();
  }
  void write_more() {
    while (!out_.empty() && out_.front().size() == 0) out_.erase(out_.begin());
    if (out_.empty()) {
      auto done = std::move(out_done_);
      return done({}, out_written_);
    }
    if (out_timed_) arm(core_.limits.idle_time);
    socket_.async_write_some(out_, [self = shared_from_this()](std::error_code ec, size_t n) {
      self->out_written_ += n;
      for (size_t left = n; left > 0 && !self->out_.empty();) {
        auto& first = self->out_.front();
        const size_t used = std::min(left, first.size());
        first += used;
        left -= used;
        if (first.size() == 0) self->out_.erase(self->out_.begin());
      }
      // A write that went through just before the connection was closed still ends as cut
      // short: its owner must learn what did not go out (a stream's answers wait again).
      if (ec || self->phase_ == Phase::Closed) {
        auto done = std::move(self->out_done_);
        self->out_.clear();
        return done(ec ? ec : asio::error::operation_aborted, self->out_written_);
      }
      self->write_more();
    });
  }

  void wait_for_request() {
    phase_ = Phase::Head;
    scanned_ = 0;
    blank_skipped_ = false;
    enter_waiting();
    if (phase_ == Phase::Closed) return;  // the oldest of too many
    arm(core_.limits.head_time);
    read_head();
  }

  void read_head() {
    // One empty line before the request line is passed over: a client may end a body with one.
    if (!blank_skipped_ && in_.starts_with("\r\n")) {
      in_.erase(0, 2);
      blank_skipped_ = true;
      scanned_ = 0;
    }
    const size_t end = in_.find("\r\n\r\n", scanned_);
    if (end != std::string::npos) return on_head(end);
    scanned_ = in_.size() > 3 ? in_.size() - 3 : 0;
    if (in_.size() >= core_.limits.head_bytes) return refuse(refusal(431));
    read_some(core_.limits.head_bytes - in_.size(), [this] { read_head(); });
  }

  void on_head(size_t end) {
    auto parsed = parse_request_head(std::string_view(in_).substr(0, end));
    in_.erase(0, end + 4);
    leave_waiting();
    if (!parsed) return refuse(refusal(400));
    head_ = std::move(*parsed);
    // The body's length must be known before it comes: no chunked bodies.
    if (head_.chunked) return refuse(refusal(411));
    Admission admission = core_.routes.admit(head_);
    if (admission.kind == Admission::Kind::Refuse) return refuse(std::move(admission.refusal));
    trusted_ = true;
    if (head_.content_length > admission.max_body) return refuse(refusal(413));
    if (admission.kind == Admission::Kind::Stream) return open_stream(std::move(admission));
    if (core_.bodies + head_.content_length > core_.limits.bodies_bytes) return refuse(refusal(503));
    held_ = head_.content_length;
    core_.bodies += held_;
    phase_ = Phase::Body;
    // A body that drips in would hold its share of the bodies' allowance for as long as it
    // pleased: it must come at a rate, not merely without long pauses.
    body_deadline_ = std::chrono::steady_clock::now() + body_allowance(core_.limits, head_.content_length);
    arm_body();
    if (head_.expects_continue && in_.size() < head_.content_length) {
      static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      return write({asio::buffer(go_on)}, true, [this](std::error_code ec, size_t) {
        if (ec) return close();
        read_body();
      });
    }
    read_body();
  }

  void read_body() {
    const size_t wanted = head_.content_length - body_.size();
    const size_t from_in = std::min(wanted, in_.size());
    body_.append(in_, 0, from_in);
    in_.erase(0, from_in);
    if (body_.size() == head_.content_length) return handle();
    arm_body();
    read_some(head_.content_length - body_.size(), [this] { read_body(); });
  }

  // The body's next bytes must come within idle_time, and all of it by its deadline.
  void arm_body() {
    using Duration = std::chrono::steady_clock::duration;
    const Duration left = body_deadline_ - std::chrono::steady_clock::now();
    arm(std::max(Duration::zero(), std::min<Duration>(core_.limits.idle_time, left)));
  }

  void handle() {
    phase_ = Phase::Handling;
    disarm();  // the handler takes its time; its reply is written under a time limit again
    keep_alive_ = head_.keep_alive;
    Request request{std::move(head_), std::move(body_)};
    head_ = {};
    body_.clear();
    std::weak_ptr<Connection> self = weak_from_this();
    core_.routes.handle(std::move(request), [self, weak_core = core_.weak_self](Response response) {
      // The reply may come on any thread, even after the transport stopped.
      auto core = weak_core.lock();
      if (!core) return;
      asio::post(core->io, [self, response = std::move(response)]() mutable {
        if (auto c = self.lock()) c->send(std::move(response));
      });
    });
  }

  void send(Response response) {
    if (phase_ != Phase::Handling) return;
    core_.bodies -= held_;
    held_ = 0;
    response_ = std::move(response);
    const std::string_view body =
        response_.stored_body.empty() ? std::string_view(response_.body) : response_.stored_body;
    out_head_ = response_head(response_.status, response_.headers, body.size(), !keep_alive_);
    phase_ = Phase::Writing;
    write({asio::buffer(out_head_), asio::buffer(body.data(), body.size())}, true, [this](std::error_code ec, size_t) {
      response_ = {};
      if (ec) return close();
      if (!keep_alive_) {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return close();
      }
      wait_for_request();
    });
  }

  // Answers and closes without reading what else comes.
  void refuse(Response response) {
    core_.bodies -= held_;
    held_ = 0;
    response_ = std::move(response);
    out_head_ = response_head(response_.status, response_.headers, response_.body.size(), true);
    phase_ = Phase::Writing;
    write({asio::buffer(out_head_), asio::buffer(response_.body)}, true, [this](std::error_code ec, size_t) {
      if (ec) return close();
      linger();
    });
  }

  void linger() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    phase_ = Phase::Lingering;
    in_.clear();
    enter_waiting();
    if (phase_ == Phase::Closed) return;
    arm(kLingerTime);
    discard();
  }
  void discard() {
    if (lingered_ >= kLingerBytes) return close();
    read_some(kLingerBytes - lingered_, [this] {
      lingered_ += in_.size();
      in_.clear();
      discard();
    });
  }

  void open_stream(Admission admission) {
    client_ = std::move(admission.client);
    numbered_ = admission.last_seen.has_value();
    stream_id_ = core_.next_stream++;
    if (auto it = core_.stream_of.find(client_); it != core_.stream_of.end()) it->second->close();
    while (core_.streams.size() >= core_.limits.streams && !core_.streams.empty()) core_.streams.front()->close();
    phase_ = Phase::Streaming;
    core_.streams.push_back(this);
    stream_at_ = std::prev(core_.streams.end());
    core_.stream_of[client_] = this;
    core_.mailboxes.attach(client_, stream_id_, admission.last_seen);
    static const auto head = std::make_shared<const std::string>(kStreamHead);
    events_.push_back(head);
    backlog_ += head->size();
    in_.clear();
    watch_input();
    keep_alive_comment();
    pump();
  }

  void keep_alive_comment() {
    arm(kKeepAliveComment, [this] {
      static const auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
      if (!writing_ && events_.empty()) push_event(comment);
      if (phase_ == Phase::Streaming) keep_alive_comment();
    });
  }

  // A stream's client sends nothing; its end (or an error) ends the stream.
  void watch_input() {
    read_some(kScratchBytes, [this] {
      lingered_ += in_.size();
      in_.clear();
      if (lingered_ > kStreamInputBytes) return close();
      watch_input();
    });
  }

  Core& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  uint64_t timer_generation_ = 0;
  Phase phase_ = Phase::Head;
  std::string in_;                                // received and not yet used
  size_t scanned_ = 0;                            // of in_, searched for the head's end
  bool blank_skipped_ = false;                    // of the request being read
  bool trusted_ = false;                          // it carried a request with the token
  std::list<Connection*>* waiting_in_ = nullptr;  // Core::waiting or Core::kept while in one
  std::list<Connection*>::iterator waiting_at_;
  RequestHead head_;
  std::string body_;
  std::chrono::steady_clock::time_point body_deadline_;
  size_t held_ = 0;  // of Core::bodies
  bool keep_alive_ = false;
  Response response_;
  std::string out_head_;
  std::vector<asio::const_buffer> out_;
  size_t out_written_ = 0;
  bool out_timed_ = false;
  std::function<void(std::error_code, size_t)> out_done_;
  size_t lingered_ = 0;  // bytes read and dropped
  // As an event stream:
  std::string client_;
  uint64_t stream_id_ = 0;
  bool numbered_ = false;  // its answers carry "id: N" lines
  std::list<Connection*>::iterator stream_at_;
  std::deque<std::shared_ptr<const std::string>> events_;
  size_t backlog_ = 0;  // bytes in events_
  bool writing_ = false;
  std::vector<Taken> taken_;  // the answers of the write under way
  std::vector<size_t> letter_ends_;
  std::vector<std::shared_ptr<const std::string>> texts_, ids_;  // what the write under way sends
};

}  // namespace

void Core::trim_waiting() {
  while (waiting.size() > limits.waiting_connections) waiting.front()->close();
  while (kept.size() > limits.kept_connections) kept.front()->close();
}

void Core::accept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](std::error_code ec) {
    if (stopping || ec == asio::error::operation_aborted) return;
    // Taken by hand: asio's accept leaves the descriptor to every program the launcher starts
    // (the game), which then holds the connection open after the transport has closed it.
    for (int taken = 0; !ec && taken < 64; ++taken) {
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ec = std::error_code(errno, std::system_category());
        break;
      }
      tcp::socket socket(io);
      std::error_code assign_ec;
      socket.assign(tcp::v4(), fd, assign_ec);
      if (assign_ec) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      ++accepted;
      all.emplace(connection.get(), connection);
      connection->start();
    }
    if (!ec) return accept();
    // Out of descriptors (or the like): the oldest connection without a request makes room,
    // never one that carried a request with the token.
    if (!waiting.empty()) waiting.front()->close();
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](std::error_code wait_ec) {
      if (!wait_ec && !stopping) accept();
    });
  });
}

void Core::broadcast(const std::shared_ptr<const std::string>& block) {
  // A stream that falls too far behind closes, which changes the list: go over a copy.
  std::vector<std::shared_ptr<Connection>> open;
  open.reserve(streams.size());
  for (Connection* s : streams) open.push_back(all.at(s));
  for (const auto& s : open) s->push_event(block);
}

void Core::deliver(const std::string& client, uint64_t call, const std::string& answer_json) {
  if (mailboxes.put(client, call, answer_json)) wake(client);
}

void Core::wake(const std::string& client) {
  if (auto it = stream_of.find(client); it != stream_of.end()) it->second->pump();
}

void Outbox::event(const std::string& name, const std::string& payload_json) const {
  auto core = core_.lock();
  if (!core) return;
  auto block = std::make_shared<const std::string>("data: {\"event\":" + to_compact(Value(name)) +
                                                   ",\"payload\":" + payload_json + "}\n\n");
  asio::post(core->io, [raw = core.get(), block = std::move(block)] { raw->broadcast(block); });
}

void Outbox::answer(const std::string& client, uint64_t call, std::string answer_json) const {
  auto core = core_.lock();
  if (!core) return;
  asio::post(core->io, [raw = core.get(), client, call, answer_json = std::move(answer_json)] {
    raw->deliver(client, call, answer_json);
  });
}

Transport::Transport(Limits limits, Routes routes) : core_(std::make_shared<Core>(limits, std::move(routes))) {
  core_->weak_self = core_;
}

Transport::~Transport() { stop(); }

Result<int> Transport::bind(int port) {
  Core& c = *core_;
  std::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("Failed to bind 127.0.0.1:{}: {}", port, std::strerror(errno));
  c.acceptor.assign(at.protocol(), fd, ec);
  if (ec) ::close(fd);
  if (!ec) c.acceptor.non_blocking(true, ec);
  if (!ec) c.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) c.acceptor.bind(at, ec);
  // A full backlog drops connections before the program sees them: take what the system allows.
  if (!ec) c.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    c.acceptor.close(ignored);
    return fail("Failed to bind 127.0.0.1:{}: {}", port, ec.message());
  }
  const auto local = c.acceptor.local_endpoint(ec);
  if (ec) return fail("Failed to bind 127.0.0.1:{}: {}", port, ec.message());
  return local.port();
}

void Transport::serve() {
  Core& c = *core_;
  if (c.thread.joinable()) return;
  c.work.emplace(c.io.get_executor());
  c.accept();
  c.thread = std::thread([&c] { c.io.run(); });
}

void Transport::stop() {
  Core& c = *core_;
  if (!c.thread.joinable()) return;
  asio::post(c.io, [&c] {
    c.stopping = true;
    std::error_code ignored;
    c.acceptor.close(ignored);
    c.accept_retry.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& [raw, connection] : c.all) open.push_back(connection);
    for (const auto& connection : open) connection->close();
  });
  c.work.reset();
  c.thread.join();
}

Outbox Transport::outbox() const { return Outbox(core_); }

Held Transport::held() const {
  Core& c = *core_;
  if (!c.thread.joinable()) return {};
  auto done = std::make_shared<std::promise<Held>>();
  auto got = done->get_future();
  asio::post(c.io, [&c, done] {
    done->set_value(Held{c.mailboxes.letters(), c.mailboxes.bytes(), c.mailboxes.received(), c.streams.size(),
                         c.all.size(), c.accepted, c.bodies});
  });
  return got.get();
}

}  // namespace corvalith::shell::loopback
