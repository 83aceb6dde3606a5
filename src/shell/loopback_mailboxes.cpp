/*
 * Holds answers in two queues per caller: `waiting` for those to be sent and `written` for those
 * handed to a stream. put() queues an answer, take() numbers it and moves it to `written`, and
 * written() then keeps it for a replay, forgets it or puts it back in front of `waiting`. A stream
 * calls attach() before it takes, and detach() when it ends, which can come before the result of
 * its last write. A letter's `seq` and `writer` tell a late result whether the letter is still its
 * own. `bytes` and `all_bytes_` cover both queues, so they change only when a letter comes, goes
 * or gets another text.
 */
#include "shell/loopback_mailboxes.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json.h"

namespace corvalith::shell::loopback {
namespace {

// What a letter holds besides its text (the record, the queues' slots).
constexpr size_t kLetterOverhead = 64;

// The answer goes in as it is, so it must be JSON without line breaks, which would end the "data:"
// line early.
std::string letter_text(uint64_t call, std::string_view answer_json) {
  return fmt::format("data: {{\"answer\":{},\"result\":{}}}\n\n", call, answer_json);
}

std::string dropped_answer() { return fmt::format("{{\"ok\":false,\"error\":{}}}", to_compact(Value(kDroppedAnswer))); }

}  // namespace

// Follows the text's size: whoever replaces `text` must take the old cost off the totals and add
// the new one.
size_t Letter::cost() const { return text->size() + kLetterOverhead; }

Mailboxes::Caller& Mailboxes::caller(const std::string& client) {
  if (auto it = callers_.find(client); it != callers_.end()) return it->second;
  size_t idle = 0;
  auto oldest = callers_.end();
  for (auto it = callers_.begin(); it != callers_.end(); ++it) {
    if (it->second.stream) continue;
    ++idle;
    if (oldest == callers_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
  }
  // The new caller is not yet counted: with a limit of 256 and 256 idle ones, the least recent
  // goes and the new one takes its place.
  if (idle >= limits_.idle_callers && oldest != callers_.end()) {
    all_bytes_ -= oldest->second.bytes;
    callers_.erase(oldest);
  }
  Caller& c = callers_[client];
  c.last_used = ++clock_;
  return c;
}

void Mailboxes::forget_written(Caller& c, size_t i) {
  // A copy, not a reference: it keeps the letter alive after its slot is erased. The `seq` of 0
  // set below tells a later written() to leave it alone.
  const auto letter = c.written[i];
  c.written.erase(c.written.begin() + static_cast<std::ptrdiff_t>(i));
  c.bytes -= letter->cost();
  c.written_bytes -= letter->cost();
  all_bytes_ -= letter->cost();
  letter->seq = 0;
  letter->writer = 0;
}

// Letters that a stream is writing are passed over. Each waiting letter is replaced at most once
// and then removed, so loops over this function come to an end.
bool Mailboxes::give_up_oldest(Caller& c) {
  for (size_t i = 0; i < c.written.size(); ++i)
    if (!c.written[i]->writer) {
      forget_written(c, i);
      return true;
    }
  for (auto& letter : c.waiting) {
    if (letter->dropped) continue;
    const size_t before = letter->cost();
    // A new string instead of a change in place: an earlier stream's unfinished write may still
    // hold the old one.
    letter->text = std::make_shared<const std::string>(letter_text(letter->call, dropped_answer()));
    letter->dropped = true;
    c.bytes = c.bytes - before + letter->cost();
    all_bytes_ = all_bytes_ - before + letter->cost();
    return true;
  }
  if (c.waiting.empty()) return false;
  c.bytes -= c.waiting.front()->cost();
  all_bytes_ -= c.waiting.front()->cost();
  c.waiting.pop_front();
  return true;
}

void Mailboxes::enforce(Caller& c) {
  // Replacing a text would not lower the count, so letters are removed here.
  while (c.waiting.size() + c.written.size() > limits_.answers) {
    if (!c.written.empty() && !c.written.front()->writer) {
      forget_written(c, 0);
    } else if (!c.waiting.empty()) {
      c.bytes -= c.waiting.front()->cost();
      all_bytes_ -= c.waiting.front()->cost();
      c.waiting.pop_front();
    } else {
      break;
    }
  }
  while (c.bytes > limits_.bytes && give_up_oldest(c)) {
  }
  // Letters being written are skipped, so `written_bytes` can stay above its bound until their
  // write ends.
  for (size_t i = 0; c.written_bytes > limits_.replay_bytes && i < c.written.size();) {
    if (c.written[i]->writer)
      ++i;
    else
      forget_written(c, i);
  }
  while (all_bytes_ > limits_.all_bytes) {
    // The callers without a stream give up first, the fullest of them first.
    Caller* victim = nullptr;
    for (auto& [name, other] : callers_) {
      if (!other.bytes) continue;
      // With a limit of 160 MiB, a caller with a stream holding 70 and two without holding 40 and
      // 55, the one with 55 gives up first. The choice is made anew after each letter.
      const bool better = !victim || (!other.stream && victim->stream) ||
                          (!other.stream == !victim->stream && other.bytes > victim->bytes);
      if (better) victim = &other;
    }
    if (!victim || !give_up_oldest(*victim)) break;
  }
}

bool Mailboxes::put(const std::string& client, uint64_t call, const std::string& answer_json) {
  ++received_;
  Caller& c = caller(client);
  auto letter = std::make_shared<Letter>();
  letter->call = call;
  // An answer larger than a caller may hold is given up at once, not after the older ones.
  if (answer_json.size() + kLetterOverhead > limits_.bytes) {
    letter->text = std::make_shared<const std::string>(letter_text(call, dropped_answer()));
    letter->dropped = true;
  } else {
    letter->text = std::make_shared<const std::string>(letter_text(call, answer_json));
  }
  c.bytes += letter->cost();
  all_bytes_ += letter->cost();
  c.waiting.push_back(std::move(letter));
  enforce(c);
  return c.stream != 0;
}

// With 5, 6 and 7 written and a `last_seen` of 5, 5 is forgotten while 6 and 7 go back to the
// front of `waiting`, to get new numbers from the next take().
void Mailboxes::attach(const std::string& client, uint64_t stream, std::optional<uint64_t> last_seen) {
  Caller& c = caller(client);
  c.stream = stream;
  std::vector<std::shared_ptr<Letter>> again;
  for (size_t i = 0; i < c.written.size();) {
    const auto& letter = c.written[i];
    if (last_seen && letter->seq > *last_seen) {
      again.push_back(letter);
      c.written_bytes -= letter->cost();
      // `letter` refers to the slot in `written`, so these resets must come before the erase.
      letter->seq = 0;
      letter->writer = 0;
      c.written.erase(c.written.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (last_seen || !letter->writer) {
      forget_written(c, i);
    } else {
      ++i;  // still being written by the stream before: that write decides
    }
  }
  c.waiting.insert(c.waiting.begin(), again.begin(), again.end());
}

void Mailboxes::detach(const std::string& client, uint64_t stream) {
  auto it = callers_.find(client);
  // When stream 4 has replaced stream 3, a late end of 3 must not detach 4.
  if (it == callers_.end() || it->second.stream != stream) return;
  it->second.stream = 0;
  it->second.last_used = ++clock_;
  if (!it->second.bytes) callers_.erase(it);
}

std::vector<Taken> Mailboxes::take(const std::string& client, uint64_t stream, size_t max_bytes) {
  std::vector<Taken> out;
  auto it = callers_.find(client);
  if (it == callers_.end()) return out;
  Caller& c = it->second;
  size_t bytes = 0;
  // With `max_bytes` 1000 and costs of 600, 300 and 200, the first two are taken. The first goes
  // even when it alone is over the limit, or a large answer would block the queue for good.
  while (!c.waiting.empty() && (out.empty() || bytes + c.waiting.front()->cost() <= max_bytes)) {
    auto letter = std::move(c.waiting.front());
    c.waiting.pop_front();
    letter->seq = c.next_seq++;
    letter->writer = stream;
    bytes += letter->cost();
    c.written_bytes += letter->cost();
    // Must come before the move below, which empties `letter`.
    out.push_back({letter, letter->seq});
    c.written.push_back(std::move(letter));
  }
  return out;
}

// With three letters taken, `complete` 1 and `keep` set, the first stays in `written` for a replay
// and the other two wait again.
void Mailboxes::written(const std::string& client, const std::vector<Taken>& taken, size_t complete, bool keep) {
  auto it = callers_.find(client);
  if (it == callers_.end()) return;
  Caller& c = it->second;
  std::vector<std::shared_ptr<Letter>> again;
  for (size_t i = 0; i < taken.size(); ++i) {
    const auto& letter = taken[i].letter;
    // Renumbered, waiting again or forgotten since: no longer this write's to decide.
    if (letter->seq != taken[i].seq) continue;
    letter->writer = 0;
    if (i < complete && keep) continue;
    auto at = std::find(c.written.begin(), c.written.end(), letter);
    // The caller may have been evicted and created anew since the take; its new queue does not
    // hold this letter.
    if (at == c.written.end()) continue;
    if (i < complete) {
      forget_written(c, static_cast<size_t>(at - c.written.begin()));
      continue;
    }
    c.written.erase(at);
    c.written_bytes -= letter->cost();
    letter->seq = 0;
    again.push_back(letter);
  }
  // Put in front because these are older than what came in during the write; their order is kept.
  c.waiting.insert(c.waiting.begin(), again.begin(), again.end());
  enforce(c);
  // Last, because `c` refers into the erased entry. detach() leaves a caller that still holds
  // bytes, so one whose last letters go here is removed here.
  if (!c.stream && !c.bytes) callers_.erase(it);
}

// Counted by a walk over the callers, including letters now being written, since those stay in
// `written`.
size_t Mailboxes::letters() const {
  size_t n = 0;
  for (const auto& [name, c] : callers_) n += c.waiting.size() + c.written.size();
  return n;
}

bool Mailboxes::has_waiting(const std::string& client) const {
  auto it = callers_.find(client);
  return it != callers_.end() && !it->second.waiting.empty();
}

}  // namespace corvalith::shell::loopback
