// JSON types. Records keep their declared key order (Json); free-form values that the
// system passes on keep their keys in ascending byte order (Value).
// Only the forward declarations here: the full library lives in the precompiled header.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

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

// Parses JSON text with the reader's syntax errors and nesting limit (kMaxJsonDepth).
// Duplicate keys are refused ("duplicate field `{}`") when strict is set; otherwise the
// last value wins, in the place of the first.
Result<Json> parse_json(std::string_view text, bool strict = false);

// Compact form for command results and events. Values nested deeper than kMaxWriteDepth
// (which no reader makes) throw std::length_error rather than exhaust the stack.
inline constexpr int kMaxWriteDepth = 4096;
std::string to_compact(const Json& j);
// Pretty form (two spaces) for files.
std::string to_pretty(const Json& j);
std::string to_compact(const Value& j);
std::string to_pretty(const Value& j);
// Both writers escape only what JSON requires (control characters as \n or \u001f, the
// quotation mark, the backslash); other characters stay as they are, bytes that are not
// UTF-8 become U+FFFD. Floating point numbers take the shortest form that reads back.

// The type name that reader messages use: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map".
std::string json_type_name(const Json& j);
// The value as a reader message shows it: `string "abc"`, `integer 5`, `null`, `map`...
std::string json_unexpected(const Json& j);

}  // namespace corvalith
