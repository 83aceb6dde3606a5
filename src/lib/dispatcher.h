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
  // ok: the compact JSON of the value; !ok: the JSON of the rejection (a string).
  std::function<void(bool ok, std::string json)> respond;
};

// Answers the call (now, or from a task) and returns true; returns false without answering
// when no command bears the name: the caller then rejects it with "Command {} not found".
bool dispatch(Call call, const Registry& registry = lib::registry());

// Reads the arguments of `entry` from the payload; the error is the whole rejection text
// ("invalid args `{}` for command `{}`: {}").
Result<Args> read_args(const CommandEntry& entry, const Call& call, const Registry& registry);

// "Command {} not found"
std::string not_found_text(std::string_view name);

}  // namespace corvalith::lib
