// The loopback transport's connections: one io thread of its own, no thread per connection.
// A request's head is read within a byte bound and a time limit and judged (Routes::admit)
// before any byte of its body is read; a refused request is answered and the connection
// closed with its body unread. Event streams are asynchronous writes that hold no thread; one
// stream per caller id, answers kept for the caller in its mailbox (loopback_mailboxes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "shell/loopback_http.h"
#include "shell/loopback_mailboxes.h"

namespace corvalith::shell::loopback {

struct Limits {
  size_t head_bytes = 64u << 10;                // a request's line and headers
  std::chrono::milliseconds head_time{10'000};  // to send a head, from the connection or the last answer
  std::chrono::milliseconds idle_time{10'000};  // longest silence within a body or an answer's write
  // A body is complete within body_time of its head and one more second for every
  // body_rate bytes it declares (0: no rate), else its connection is closed.
  std::chrono::milliseconds body_time{10'000};
  size_t body_rate = 1u << 20;
  size_t bodies_bytes = 64u << 20;  // the bodies being received or handled, together
  // Connections without a complete request, the oldest going first: those that never carried
  // a request with the token, and, apart, those that did (a page's kept-alive connections),
  // so that the first never push out the second.
  size_t waiting_connections = 256;
  size_t kept_connections = 256;
  size_t streams = 256;                    // open event streams; the oldest goes
  size_t stream_backlog_bytes = 8u << 20;  // events a stream may fall behind before it is closed
  MailboxLimits mailboxes;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length, Connection
  std::string body;
  std::string_view stored_body;  // in place of `body`: bytes that outlive the transport (assets)
};

using Reply = std::function<void(Response)>;

struct Request {
  RequestHead head;
  std::string body;
};

// What becomes of a request once its head is in, before any byte of its body is read.
struct Admission {
  enum class Kind { Refuse, Read, Stream };
  Kind kind = Kind::Refuse;
  Response refusal;                   // Refuse: answered, then the connection is closed
  uint64_t max_body = 0;              // Read: a longer body is refused (413)
  std::string client;                 // Stream: the caller it serves
  std::optional<uint64_t> last_seen;  // Stream: the Last-Event-ID it sent
};

struct Routes {
  // On the io thread: must not block.
  std::function<Admission(const RequestHead&)> admit;
  // On the io thread, with the whole body of a request admitted to be read; `reply` is called
  // once, on any thread. Work that may take long goes elsewhere.
  std::function<void(Request, Reply)> handle;
};

struct Core;

// Hands events and answers to the transport's streams. Copyable, safe on any thread, and
// harmless after the transport has gone (it then does nothing).
class Outbox {
 public:
  Outbox() = default;
  // An event for every stream: `data: {"event":name,"payload":payload}`.
  void event(const std::string& name, const std::string& payload_json) const;
  // The answer of call `call`, waited for by `client`.
  void answer(const std::string& client, uint64_t call, std::string answer_json) const;

 private:
  friend class Transport;
  explicit Outbox(std::weak_ptr<Core> core) : core_(std::move(core)) {}
  std::weak_ptr<Core> core_;
};

// What the transport holds at one moment.
struct Held {
  size_t answers = 0;  // kept for their callers (waiting, or written and kept for a replay)
  size_t answer_bytes = 0;
  uint64_t answers_in = 0;  // answers handed to the transport since it started
  size_t streams = 0;
  size_t connections = 0;
  uint64_t accepted = 0;  // connections accepted since it started
  size_t body_bytes = 0;  // of the bodies admitted and not yet answered (bodies_bytes bounds it)
};

class Transport {
 public:
  Transport(Limits limits, Routes routes);
  ~Transport();  // stops

  // Binds 127.0.0.1:`port` (0 picks one) and answers the port; nothing is accepted before
  // serve(), which starts the io thread.
  Result<int> bind(int port);
  void serve();
  // Closes every connection and joins the io thread. Replies that come later are dropped.
  void stop();

  Outbox outbox() const;
  // Asked of the io thread; waits for it. For tests and diagnostics.
  Held held() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace corvalith::shell::loopback
