// Records read from a JSON tree (core/json_parser.h), with the messages the interface and the
// logs show:
//   "duplicate field `{}`", "missing field `{}`", "invalid type: {}, expected {}",
//   "invalid value: {}, expected {}", "invalid length {}, expected {}",
// followed by " at line {} column {}" when the tree came from text. A reader refuses a value
// nested beyond the tree's depth limit with "recursion limit exceeded".
//
// Readers hold references to the node they read and to the fields they fill: both must
// outlive the reader. A reader is used by one thread; the tree may be shared.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_parser.h"
#include "core/result.h"

namespace corvalith::jr {

// The value as Json, as to_json gives it, failing like a JSON-value field does: "recursion
// limit exceeded" for a value that nests too deeply.
Result<Json> read_json(const Node& n);

// Describes a value as the messages do: `string "abc"`, `integer `5``, `floating point `4096.0``,
// `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Node& n);

// ---- reading values ----------------------------------------------------------------------

// Every reader error text already ends with " at line L column C" when the node came from
// text; enclosing readers pass it on unchanged.
std::string at(const Node& n, std::string message);
// Fails for a too-deep array or object; a reader calls it before entering one.
Status enter(const Node& n);
// Fails like `enter` for the first too-deep array or object anywhere in the value.
Status within_depth(const Node& n);

// Scalar readers. `expected` texts: "a string", "a boolean", "u16", "u32", "u64", "i32"...
Result<std::string> read_string(const Node& n);
Result<bool> read_bool(const Node& n);
Result<uint64_t> read_unsigned(const Node& n, uint64_t max, std::string_view expected);
Result<int64_t> read_signed(const Node& n, int64_t min, int64_t max, std::string_view expected);
Result<double> read_float(const Node& n);

// Reads a record from an object node. Fields are declared first, then `finish` walks the
// members in document order: an undeclared key is skipped, a declared key seen twice fails
// with "duplicate field", a value that does not fit fails at once, and when the object closes
// the first missing required field (declaration order) fails with "missing field".
// An optional field not seen is reset to none; a defaulted one keeps its preset value.
// An array is read as the record's values in declaration order; when it ends early, only
// defaulted fields may be left out ("invalid length {}, expected {} with {} elements").
// Any other value fails with "invalid type: {}, expected {expected_record}".
//
//   ObjectReader r(node, "struct Settings");
//   r.required("memory", s.memory);          // uint32_t
//   r.optional("javaPath", s.java_path);     // std::optional<std::string>, null allowed
//   r.defaulted("skinsEnabled", s.skins);    // keeps the preset value when missing
//   auto st = r.finish();
class ObjectReader {
 public:
  ObjectReader(const Node& node, std::string expected_record);

  template <class T>
  void required(std::string key, T& out) {
    add(std::move(key), Mode::Required, binder(out));
  }
  template <class T>
  void optional(std::string key, std::optional<T>& out) {
    out.reset();
    add(std::move(key), Mode::Optional, binder(out));
  }
  template <class T>
  void defaulted(std::string key, T& out) {
    add(std::move(key), Mode::Defaulted, binder(out));
  }
  // Custom reader for a field (nested record, list of records, map...). It also sees null.
  void custom(std::string key, bool is_required, std::function<Status(const Node&)> read);
  // The same for a field whose preset value stands when the key is missing.
  void custom_defaulted(std::string key, std::function<Status(const Node&)> read);

  // Room for `n` fields, for a reader that knows how many it adds.
  void reserve(size_t n) { fields_.reserve(n); }

  // Fails with the first problem; the error text carries the position when there is one.
  Status finish();

 private:
  Status finish_sequence();
  enum class Mode { Required, Optional, Defaulted };
  using Binder = std::function<Status(const Node&)>;
  void add(std::string key, Mode mode, Binder b);

  static Binder binder(std::string& out);
  static Binder binder(bool& out);
  static Binder binder(uint16_t& out);
  static Binder binder(uint32_t& out);
  static Binder binder(uint64_t& out);
  static Binder binder(int32_t& out);
  static Binder binder(int64_t& out);
  static Binder binder(double& out);
  static Binder binder(Json& out);  // any value, kept as it stands
  static Binder binder(std::vector<std::string>& out);
  template <class T>
  static Binder binder(std::optional<T>& out) {
    return [&out](const Node& n) -> Status {
      if (n.kind == Node::Kind::Null) {
        out.reset();
        return {};
      }
      T v{};
      auto st = binder(v)(n);
      if (!st) return st;
      out = std::move(v);
      return {};
    };
  }

  struct Field {
    std::string key;
    Mode mode;
    Binder read;
    bool seen = false;
  };
  const Node& node_;
  std::string expected_;
  std::vector<Field> fields_;
};

// Reads a list with an element reader; a non-array fails with "invalid type: ..., expected a sequence".
template <class T, class F>
Result<std::vector<T>> read_list(const Node& n, F&& elem) {
  if (n.kind != Node::Kind::Array) return Error{at(n, "invalid type: " + describe(n) + ", expected a sequence")};
  if (auto st = enter(n); !st) return std::move(st).take_error();
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    Result<T> r = elem(*item);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

// A whole text through a record reader: parse, then read the root; one error text either way.
template <class T>
Result<T> read_text(std::string_view text, const std::function<Result<T>(const Node&)>& reader) {
  auto tree = parse(text);
  if (!tree) return Error{tree.error()};
  return reader(**tree);
}

}  // namespace corvalith::jr
