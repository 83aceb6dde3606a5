// The answers of the loopback transport's calls that waited (202), kept per caller until the
// caller's event stream has written them, and for a while after, so that a caller whose
// stream broke can have them again (Last-Event-ID). Bounded by count and bytes per caller
// and for all callers together. Not thread-safe: the transport's io thread alone uses it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalith::shell::loopback {

struct MailboxLimits {
  size_t answers = 4096;           // answers kept per caller (waiting or written)
  size_t bytes = 80u << 20;        // per caller: a 16 MiB file's bytes as a JSON array fit
  size_t replay_bytes = 4u << 20;  // written answers kept per caller for its next stream
  size_t all_bytes = 160u << 20;   // every caller together
  size_t idle_callers = 256;       // callers without a stream whose answers are kept
};

// One answer as its stream writes it: "data: {"answer":N,"result":...}\n\n".
struct Letter {
  uint64_t call = 0;
  std::shared_ptr<const std::string> text;
  uint64_t seq = 0;      // its number on the caller's streams once written (the SSE id); 0 while waiting
  uint64_t writer = 0;   // the stream writing it now; 0 when none
  bool dropped = false;  // the bounds pushed its answer out: it carries kDroppedAnswer
  size_t cost() const;
};

// Letters handed to one write of a stream, with the number each had then.
struct Taken {
  std::shared_ptr<Letter> letter;
  uint64_t seq = 0;
};

// The answer that stands in for one the bounds pushed out: the call still gets an answer.
inline constexpr const char* kDroppedAnswer =
    "answer dropped: more answers waited for this caller's stream than the transport keeps";

class Mailboxes {
 public:
  explicit Mailboxes(MailboxLimits limits) : limits_(limits) {}

  // Keeps the answer of `call` for `client`. Answers true when a stream of that caller is
  // attached (it then has something to write).
  bool put(const std::string& client, uint64_t call, const std::string& answer_json);

  // Stream `stream` (never 0) now serves `client`. With `last_seen` (the Last-Event-ID it
  // sent; 0 when it had seen none) the written answers after that number are written again
  // and those up to it are forgotten; without it every written answer counts as read.
  void attach(const std::string& client, uint64_t stream, std::optional<uint64_t> last_seen);
  // Stream `stream` ended; nothing happens when another stream serves the caller by now.
  void detach(const std::string& client, uint64_t stream);

  // The waiting answers of `client` that `stream` writes next, oldest first, up to
  // `max_bytes` (at least one when any waits), numbered now.
  std::vector<Taken> take(const std::string& client, uint64_t stream, size_t max_bytes);
  // After that write: the first `complete` of `taken` reached the connection whole (kept for
  // a replay with `keep`, else forgotten); the others wait again, for this stream or the
  // caller's next.
  void written(const std::string& client, const std::vector<Taken>& taken, size_t complete, bool keep);

  bool has_waiting(const std::string& client) const;
  // What is held now, and how many answers came in since the start.
  size_t letters() const;
  size_t bytes() const { return all_bytes_; }
  uint64_t received() const { return received_; }

 private:
  struct Caller {
    std::deque<std::shared_ptr<Letter>> waiting;  // oldest first
    std::deque<std::shared_ptr<Letter>> written;  // oldest first, by seq
    size_t bytes = 0;                             // of both
    size_t written_bytes = 0;
    uint64_t stream = 0;  // the attached stream; 0 when none
    uint64_t next_seq = 1;
    uint64_t last_used = 0;  // of the callers without a stream, the least recent goes first
  };

  Caller& caller(const std::string& client);
  void forget_written(Caller& c, size_t i);
  void wait_again(Caller& c, const std::shared_ptr<Letter>& letter);
  // Gives up the oldest letter of `c`: a written one is forgotten, a waiting one becomes the
  // dropped answer (a dropped answer is forgotten). Answers false when `c` holds nothing.
  bool give_up_oldest(Caller& c);
  void enforce(Caller& c);

  MailboxLimits limits_;
  std::map<std::string, Caller> callers_;
  size_t all_bytes_ = 0;
  uint64_t clock_ = 0;
  uint64_t received_ = 0;
};

}  // namespace corvalith::shell::loopback
