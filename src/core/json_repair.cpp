/*
 * Copies a JSON text in a single pass, swapping invalid Unicode inside its strings for an escape
 * and noting where each repaired string stands. The position comes from a stack of open objects
 * and arrays, moved by the brackets, commas and colons outside strings. keys_at later reduces the
 * noted places to the distinct steps that follow a prefix.
 */
#include "core/json_repair.h"

#include <algorithm>

#include "core/json_text.h"

namespace corvalith::json_repair {

namespace {

constexpr std::string_view kReplacement = "\\ufffd";

// Reads four hex digits in either case ("00e9" gives 233), or returns -1 when the text ends too
// soon or another character turns up.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One open container: `index` grows at each comma directly inside an array, while `key` keeps an
// object's latest key until the next replaces it.
struct Frame {
  bool object = false;
  bool expect_key = false;
  std::string key;  // the member being read
  size_t index = 0;
};

}  // namespace

Repaired repair_strings(std::string_view s) {
  Repaired out;
  out.text.reserve(s.size());
  std::vector<Frame> stack;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '"') {
      out.text.push_back(c);
      ++i;
      if (c == '{' || c == '[') {
        stack.push_back({c == '{', c == '{', {}, 0});
      } else if ((c == '}' || c == ']') && !stack.empty()) {
        stack.pop_back();
      } else if (c == ',' && !stack.empty()) {
        if (stack.back().object)
          stack.back().expect_key = true;
        else
          ++stack.back().index;
      } else if (c == ':' && !stack.empty()) {
        stack.back().expect_key = false;
      }
      continue;
    }
    // A string: copied through, broken pieces replaced.
    const bool is_key = !stack.empty() && stack.back().object && stack.back().expect_key;
    const size_t content_start = out.text.size() + 1;
    bool broken = false;
    out.text.push_back('"');
    ++i;
    while (i < s.size() && s[i] != '"') {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == '\\' && i + 1 < s.size()) {
        if (s[i + 1] != 'u') {
          // Both characters go at once, so an escaped quote cannot end the string.
          out.text.append(s.substr(i, 2));
          i += 2;
          continue;
        }
        const int v = hex4(s, i + 2);
        if (v < 0) {  // not an escape the parser will take either way
          out.text.append(s.substr(i, 2));
          i += 2;
          continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF && i + 8 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          const int low = hex4(s, i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            out.text.append(s.substr(i, 12));
            i += 12;
            continue;
          }
        }
        if (v >= 0xD800 && v <= 0xDFFF) {
          out.text.append(kReplacement);
          broken = true;
        } else {
          out.text.append(s.substr(i, 6));
        }
        i += 6;
        continue;
      }
      if (b < 0x80) {
        out.text.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      const size_t len = json_text::utf8_sequence(s, i);
      if (len == 0) {
        out.text.append(kReplacement);
        broken = true;
        // One byte only, since the next may start a valid sequence.
        ++i;
      } else {
        out.text.append(s.substr(i, len));
        i += len;
      }
    }
    if (i < s.size()) {
      out.text.push_back('"');
      ++i;
    }
    // Set before the place is built, so a broken key is listed under itself and not under the
    // previous member.
    if (is_key) stack.back().key = out.text.substr(content_start, out.text.size() - content_start - 1);
    if (broken) {
      std::vector<std::string> place;
      for (const auto& f : stack) place.push_back(f.object ? f.key : std::to_string(f.index));
      out.places.push_back(std::move(place));
    }
  }
  return out;
}

std::vector<std::string> keys_at(const Repaired& r, const std::vector<std::string>& prefix) {
  std::vector<std::string> keys;
  for (const auto& place : r.places) {
    // The size test comes first, as std::equal would run past the end of a shorter place.
    if (place.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), place.begin())) continue;
    const std::string& key = place[prefix.size()];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

}  // namespace corvalith::json_repair
