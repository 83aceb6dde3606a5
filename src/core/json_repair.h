// Making a JSON text from outside parseable when some of its strings hold invalid Unicode:
// a lone UTF-16 surrogate escape (what a page's JSON.stringify writes for a broken string)
// or bytes that are not UTF-8. The caller then refuses exactly the values that held one
// instead of the whole text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::json_repair {

struct Repaired {
  std::string text;  // each broken piece replaced by the escape \ufffd
  // Where each repaired string stands: the member keys (as written, escapes undecoded) and
  // array indices (decimal) from the root; a broken key is listed as its own member.
  std::vector<std::vector<std::string>> places;
};

// Only strings are looked at; everything else passes as it stands, so a text that is not
// JSON stays as broken as it was. `places` is empty when nothing needed repair.
Repaired repair_strings(std::string_view json_text);

// The distinct keys that come right after `prefix` in the places (with an empty prefix: the
// root object's members that held a repaired string), in first-seen order.
std::vector<std::string> keys_at(const Repaired& r, const std::vector<std::string>& prefix);

}  // namespace corvalith::json_repair
