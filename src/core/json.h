// JSON types. Records keep their declared key order (Json); free-form values that the
// system passes on keep their keys in ascending byte order (Value).
// Only the forward declarations here: the full library lives in the precompiled header.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace corvalith {

using Json = nlohmann::ordered_json;
using Value = nlohmann::json;

// The nesting limit of every JSON text from outside (the page, the network, files): 127
// levels of arrays and objects; the 128th is refused.
inline constexpr size_t kMaxJsonDepth = 127;

// A scan that neither parses nor recurses: fails with "recursion limit exceeded at line {}
// column {}" (the reader's text, at the first bracket too deep) when `text` nests arrays and
// objects deeper than `max_levels`. Run it before handing outside text to a recursive parser
// or writer; syntax is not checked.
Status check_json_depth(std::string_view text, size_t max_levels = kMaxJsonDepth);

// The raw text of the value of the object member named `key` (its last occurrence) in
// `object_text`, which must be valid JSON (an object; anything else has no members). A scan
// that neither parses nor recurses: the value comes as it was written, repeated keys and all.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);

// Parses JSON text with the reader's syntax errors and nesting limit (kMaxJsonDepth).
// Duplicate keys are refused ("duplicate field `{}`") when strict is set; otherwise the
// last value wins, in the place of the first.
Result<Json> parse_json(std::string_view text, bool strict = false);

// Fills an object member by member in time linear in the number of members (the object's own
// operator[] looks through every member before it adds one). A key put twice keeps its last
// value in the place of its first. The keys given to put() must outlive the builder.
class MemberBuilder {
 public:
  // `object` must be an object; `expected` is how many members are coming (a hint).
  MemberBuilder(Json& object, size_t expected);
  void put(std::string_view key, Json value);

 private:
  Json& object_;
  bool indexed_;
  std::unordered_map<std::string_view, size_t> index_;  // key -> place, for large objects
};

// Adds `key` as the object's last member without looking for it first: the caller knows that
// the object does not hold it (the keys of a map, written in order).
void append_new_member(Json& object, std::string key, Json value);

// Compact form for command results and events. Values nested deeper than kMaxWriteDepth
// (which no reader makes) throw std::length_error rather than exhaust the stack.
inline constexpr int kMaxWriteDepth = 4096;
std::string to_compact(const Json& j);
// Pretty form (two spaces) for files.
std::string to_pretty(const Json& j);
std::string to_compact(const Value& j);
std::string to_pretty(const Value& j);
// A JSON text from outside written back as to_compact(Value(*parse_json(text))) writes it
// (compact, every object's members in ascending byte order of their keys, a repeated key's
// last value), with parse_json's errors, but without a tree: a document of megabytes costs
// about twice its size rather than many times it.
Result<std::string> compact_sorted(std::string_view text);
// Both writers escape only what JSON requires (control characters as \n or \u001f, the
// quotation mark, the backslash); other characters stay as they are, bytes that are not
// UTF-8 become U+FFFD. Floating point numbers take the shortest form that reads back.

// The type name that reader messages use: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map".
std::string json_type_name(const Json& j);
// The value as a reader message shows it: `string "abc"`, `integer 5`, `null`, `map`...
std::string json_unexpected(const Json& j);

}  // namespace corvalith
