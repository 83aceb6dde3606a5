// The command dispatcher: matches a call's name, reads its arguments, runs the handler at
// once or as a task, and answers exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "lib/command.h"

namespace corvalith::lib {

struct Call {
  std::string name;
  // JSON text of the payload, or a raw byte payload.
  std::variant<std::string, std::vector<uint8_t>> payload = std::string("{}");
  CallContext context;
  // Payload members whose strings held invalid Unicode, already repaired by the shell that
  // split the call's envelope: reading such an argument refuses it.
  std::vector<std::string> broken_text_keys;
  // ok: the compact JSON of the value; !ok: the JSON of the rejection (a string).
  std::function<void(bool ok, std::string json)> respond;
};

// Answers the call (now, or from a task) and returns true; returns false without answering
// when no command bears the name: the caller then rejects it with "Command {} not found".
// Every handled call gets exactly one answer: a handler that throws answers
// "Command {} failed: {}" with the exception's text. Rejection texts longer than
// kMaxRejectionBytes are cut in the middle, where an echoed value stands.
bool dispatch(Call call, const Registry& registry);

// Reads the arguments of `entry` from the payload; the error is the whole rejection text
// ("invalid args `{}` for command `{}`: {}").
Result<Args> read_args(const CommandEntry& entry, const Call& call, const Registry& registry);

// "Command {} not found"
std::string not_found_text(std::string_view name);

inline constexpr size_t kMaxRejectionBytes = 2048;
// `text` when it is short enough, else its head and tail joined by " … ".
std::string cut_rejection(std::string text);

}  // namespace corvalith::lib
