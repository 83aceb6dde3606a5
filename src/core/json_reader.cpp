/*
 * Checks a parsed JSON tree against what the program expects and copies the values out, building
 * the error text for whatever does not fit. Scalar readers look at one node; a record reader
 * collects keys with callbacks that write into the caller's variables, then walks the node and
 * runs them. The first failure ends the walk and travels up unchanged, since its text already
 * carries the position. Containers are checked for depth before they are entered, as a too-deep
 * node holds no children and would otherwise pass for an empty one.
 */
#include "core/json_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_text.h"

namespace corvalith::jr {
namespace {

std::string at_position(uint32_t line, uint32_t column, std::string message) {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Error invalid_type(const Node& n, std::string_view expected) {
  return Error{at(n, fmt::format("invalid type: {}, expected {}", describe(n), expected))};
}

Error invalid_value(const Node& n, std::string_view expected) {
  return Error{at(n, fmt::format("invalid value: {}, expected {}", describe(n), expected))};
}

}  // namespace

// Has the shape of to_json but fails where that gives null, so one too-deep value anywhere inside
// refuses the whole.
Result<Json> read_json(const Node& n) {
  CV_TRY(enter(n));
  if (n.kind == Node::Kind::Array) {
    Json a = Json::array();
    for (const auto& e : n.items) {
      CV_ASSIGN(Json v, read_json(*e));
      a.push_back(std::move(v));
    }
    return a;
  }
  if (n.kind == Node::Kind::Object) {
    Json o = Json::object();
    MemberBuilder members(o, n.members.size());
    for (const auto& m : n.members) {
      CV_ASSIGN(Json v, read_json(*m.value));
      members.put(m.key, std::move(v));
    }
    return o;
  }
  return to_json(n);
}

// Numbers are named by what number_value makes of them: 5 is an integer, while 4e3 and -0 are
// floating point. Containers show only their kind.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return fmt::format("boolean `{}`", n.boolean);
    case Node::Kind::String:
      return "string " + json_text::debug_quoted(n.text);
    case Node::Kind::Number: {
      NumberValue x = number_value(n.text);
      if (x.kind == NumberValue::Unsigned) return fmt::format("integer `{}`", x.u);
      if (x.kind == NumberValue::Signed) return fmt::format("integer `{}`", x.i);
      return fmt::format("floating point `{}`", json_text::float_display(x.f));
    }
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "null";
}

std::string at(const Node& n, std::string message) { return at_position(n.line, n.column, std::move(message)); }

// `column` counts the bytes before the bracket, so one more is the bracket itself.
Status enter(const Node& n) {
  // Reported where the bracket stands, as the reader refuses to go in.
  if (n.beyond_depth) return fail(at_position(n.line, n.column + 1, "recursion limit exceeded"));
  return {};
}

Status within_depth(const Node& n) {
  CV_TRY(enter(n));
  for (const auto& e : n.items) CV_TRY(within_depth(*e));
  for (const auto& m : n.members) CV_TRY(within_depth(*m.value));
  return {};
}

Result<std::string> read_string(const Node& n) {
  if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
  return n.text;
}

Result<bool> read_bool(const Node& n) {
  if (n.kind != Node::Kind::Bool) return invalid_type(n, "a boolean");
  return n.boolean;
}

// Splits refusals in two: with a max of 65535, "4096.0" is an invalid type, while "-1" and "70000"
// are invalid values. "-0" and integers past the uint64_t range arrive as Float, so they count as
// an invalid type.
Result<uint64_t> read_unsigned(const Node& n, uint64_t max, std::string_view expected) {
  if (n.kind != Node::Kind::Number) return invalid_type(n, expected);
  NumberValue x = number_value(n.text);
  if (x.kind == NumberValue::Float) return invalid_type(n, expected);
  if (x.kind == NumberValue::Signed || x.u > max) return invalid_value(n, expected);
  return x.u;
}

Result<int64_t> read_signed(const Node& n, int64_t min, int64_t max, std::string_view expected) {
  if (n.kind != Node::Kind::Number) return invalid_type(n, expected);
  NumberValue x = number_value(n.text);
  if (x.kind == NumberValue::Float) return invalid_type(n, expected);
  if (x.kind == NumberValue::Unsigned) {
    // Compared as uint64_t because a number such as 9223372036854775808 has no int64_t form; the
    // cast comes only after the check.
    if (x.u > static_cast<uint64_t>(std::max<int64_t>(max, 0))) return invalid_value(n, expected);
    return static_cast<int64_t>(x.u);
  }
  if (x.i < min || x.i > max) return invalid_value(n, expected);
  return x.i;
}

// Takes integers too; above 2^53 they may round, so 9007199254740993 gives 9007199254740992.
Result<double> read_float(const Node& n) {
  if (n.kind != Node::Kind::Number) return invalid_type(n, "f64");
  NumberValue x = number_value(n.text);
  if (x.kind == NumberValue::Unsigned) return static_cast<double>(x.u);
  if (x.kind == NumberValue::Signed) return static_cast<double>(x.i);
  return x.f;
}

// ---- ObjectReader ------------------------------------------------------------------------

ObjectReader::ObjectReader(const Node& node, std::string expected_record)
    : node_(node), expected_(std::move(expected_record)) {}

// The order of calls counts: missing fields are reported in it, and it gives each field its place
// in an array.
void ObjectReader::add(std::string key, Mode mode, Binder b) {
  fields_.push_back(Field{std::move(key), mode, std::move(b)});
}

void ObjectReader::custom(std::string key, bool is_required, std::function<Status(const Node&)> read) {
  add(std::move(key), is_required ? Mode::Required : Mode::Optional, std::move(read));
}

void ObjectReader::custom_defaulted(std::string key, std::function<Status(const Node&)> read) {
  add(std::move(key), Mode::Defaulted, std::move(read));
}

// To be called once, after the fields are declared: `seen` is not cleared, so a second walk over
// an object would report duplicates. Values are written as members are met, so a failure leaves
// earlier fields filled.
Status ObjectReader::finish() {
  if (node_.kind == Node::Kind::Array) return finish_sequence();
  if (node_.kind != Node::Kind::Object) return invalid_type(node_, expected_);
  CV_TRY(enter(node_));
  for (const Member& m : node_.members) {
    Field* f = nullptr;
    for (auto& candidate : fields_) {
      if (candidate.key == m.key) {
        f = &candidate;
        break;
      }
    }
    // The value of an unknown key is not looked at, so it may nest too deeply without failing the
    // record.
    if (!f) continue;
    if (f->seen) return fail(at_position(m.key_line, m.key_column, fmt::format("duplicate field `{}`", m.key)));
    f->seen = true;
    CV_TRY(f->read(*m.value));
  }
  for (const Field& f : fields_) {
    if (!f.seen && f.mode == Mode::Required)
      return fail(at_position(node_.end_line, node_.end_column, fmt::format("missing field `{}`", f.key)));
  }
  return {};
}

// Two items for three required fields stop at k = 2 with "invalid length 2" and "3 elements". An
// optional field has to hold its place here, though an object may omit it.
Status ObjectReader::finish_sequence() {
  CV_TRY(enter(node_));
  const auto& items = node_.items;
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (k < items.size()) {
      fields_[k].seen = true;
      CV_TRY(fields_[k].read(*items[k]));
    } else if (fields_[k].mode != Mode::Defaulted) {
      return fail(
          at_position(node_.end_line, node_.end_column,
                      fmt::format("invalid length {}, expected {} with {} elements", k, expected_, fields_.size())));
    }
  }
  // Checked after the declared fields, so a bad value among them is reported first. The error
  // points at the first extra item, or gives the item count when the tree has no positions.
  if (items.size() > fields_.size()) {
    const Node& extra = *items[fields_.size()];
    if (extra.start_line > 0) return fail(at_position(extra.start_line, extra.start_column, "trailing characters"));
    return fail("invalid length {}, expected fewer elements in array", items.size());
  }
  return {};
}

ObjectReader::Binder ObjectReader::binder(std::string& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_string(n));
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(bool& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_bool(n));
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(uint16_t& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(uint64_t v, read_unsigned(n, UINT16_MAX, "u16"));
    out = static_cast<uint16_t>(v);
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(uint32_t& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(uint64_t v, read_unsigned(n, UINT32_MAX, "u32"));
    out = static_cast<uint32_t>(v);
    return {};
  };
}

// No integer exceeds this limit: a larger one is already Float and fails as an invalid type.
ObjectReader::Binder ObjectReader::binder(uint64_t& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_unsigned(n, UINT64_MAX, "u64"));
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(int32_t& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(int64_t v, read_signed(n, INT32_MIN, INT32_MAX, "i32"));
    out = static_cast<int32_t>(v);
    return {};
  };
}

// 9223372036854775808 fails as an invalid value, but an integer below INT64_MIN arrives as Float
// and fails as an invalid type.
ObjectReader::Binder ObjectReader::binder(int64_t& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_signed(n, INT64_MIN, INT64_MAX, "i64"));
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(double& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_float(n));
    return {};
  };
}

ObjectReader::Binder ObjectReader::binder(Json& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_json(n));
    return {};
  };
}

// The first element that is not a string fails the whole list.
ObjectReader::Binder ObjectReader::binder(std::vector<std::string>& out) {
  return [&out](const Node& n) -> Status {
    CV_ASSIGN(out, read_list<std::string>(n, [](const Node& e) { return read_string(e); }));
    return {};
  };
}

}  // namespace corvalith::jr
