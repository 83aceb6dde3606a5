// The strict JSON tree: a text is parsed into nodes that keep every member in document order
// (duplicates included) with its line and column, and numbers as they were written. Nothing
// here judges a value against a record; core/json_reader.h does that on these nodes.
// Syntax errors use the usual texts, followed by " at line {} column {}":
// "EOF while parsing a value", "expected `,` or `}`", "trailing comma", "trailing characters",
// "invalid escape", "key must be a string", "number out of range"...
//
// A tree is immutable once parsed: nodes are shared, and any number of threads may read one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::jr {

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Member {
  std::string key;
  NodePtr value;
  uint32_t key_line = 0, key_column = 0;  // just after the key's closing quote
};

// One parsed value. Numbers keep their raw text so that integer fields can judge
// "4096.0" and "4e3" on what was written, not on the value.
//
// Positions (1-based lines; columns count bytes, and may be 0 at the start of a line) are
// where a reader stops when it refuses the value: just after a scalar, and just before the
// opening bracket of an array or object. All are 0 when the tree was built from a Json value.
struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string value, the raw number text, or the raw text of a too-deep value
  std::vector<NodePtr> items;
  std::vector<Member> members;
  uint32_t line = 0, column = 0;
  uint32_t start_line = 0, start_column = 0;  // the value's first byte
  uint32_t end_line = 0, end_column = 0;      // just after the value (closing bracket included)
  // An array or object beyond the parse's depth limit (by default on the 128th level or
  // deeper): kept only as raw text. Entering it (as a list, a record or a JSON value) fails
  // with "recursion limit exceeded"; a skipped key's value may be that deep.
  bool beyond_depth = false;

  const Node* find(std::string_view key) const;  // last occurrence, like a map would keep
  bool is_integer_text() const;                  // no fraction, no exponent
};

struct ParseOptions {
  // Levels of arrays and objects a value may nest, the root counting as the first; those
  // below are not entered (see Node::beyond_depth).
  size_t max_depth = kMaxJsonDepth;
  // Off: every position is 0, as in a tree built from a Json value, for text that stands for
  // an already parsed value (command arguments), whose messages carry none. Syntax errors
  // still name their place.
  bool positions = true;
};

// Parses one JSON value (syntax errors fail here); a repeated key stays as it came.
Result<NodePtr> parse(std::string_view text, const ParseOptions& options = ParseOptions());
// The value with each object's repeated keys merged as a map merges them: the last value in
// the place of the first. Parts without a repeated key are shared, not copied.
NodePtr merge_repeated_keys(const NodePtr& n);
// A tree from an already parsed value (command arguments); errors then carry no position.
NodePtr from_json(const Json& j);
// The value back as Json (numbers by their type: unsigned, signed or floating point).
// Duplicate keys keep their first place and their last value. A value nested beyond the
// limit becomes null; use read_json to refuse it instead.
Json to_json(const Node& n);

// A number node's raw text as a value. Integers without fraction or exponent are unsigned
// when not negative, signed when negative and within range; everything else (and "-0") is a
// floating point number. The text is read independently of the process locale.
struct NumberValue {
  enum Kind { Unsigned, Signed, Float } kind = Float;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};
NumberValue number_value(std::string_view raw);

}  // namespace corvalith::jr
