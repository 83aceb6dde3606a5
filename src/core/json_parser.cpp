/*
 * Turns JSON text into a tree of shared nodes in one forward pass, and converts such trees to and
 * from Json values. A driver loop holds the open containers on its own stack and hands keys and
 * scalars to small routines that share one read index, i_, and leave it just past what they took.
 * Line and column come from a second cursor that counts newlines up to the index asked for.
 * Numbers stay as written until number_value is asked for a value. Containers nested past the
 * limit are still checked for syntax but kept as raw text.
 */
#include "core/json_parser.h"

#include <nlohmann/json.hpp>

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "core/json_text.h"
#include "core/utf8.h"

namespace corvalith::jr {
namespace {

struct Pos {
  uint32_t line, column;
};

// Independent of the process locale, which the window toolkit may set.
double text_to_double(std::string_view t) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // strtod_l reads up to a terminating zero, which a view into the middle of a text does not have.
  std::string z(t);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

bool has_fraction_or_exponent(std::string_view t) { return t.find_first_of(".eE") != std::string_view::npos; }

// ---- the parser --------------------------------------------------------------------------

class Parser {
 public:
  Parser(std::string_view s, const ParseOptions& options) : s_(s), options_(options) {}
  Result<NodePtr> run();

 private:
  // One open container. In an object, `key` and its position belong to the member whose value is
  // being read, and go into the node once that value is complete.
  struct Frame {
    std::shared_ptr<Node> node;  // null inside a too-deep value
    bool object = false;
    std::string key;
    uint32_t key_line = 0, key_column = 0;
    size_t start = 0;  // index of the opening bracket
  };

  Pos pos_of(size_t idx) {
    idx = std::min(idx, s_.size());
    if (idx < scanned_) {  // only error paths look back
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < idx; ++scanned_) {
      if (s_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, static_cast<uint32_t>(idx - line_start_)};
  }
  Pos pos() { return pos_of(i_); }
  Error error_at(Pos p, std::string_view code) { return fail("{} at line {} column {}", code, p.line, p.column); }
  // At the last byte read.
  Error error(std::string_view code) { return error_at(pos(), code); }
  // At the byte looked at but not taken.
  Error peek_error(std::string_view code) { return error_at(pos_of(i_ + 1), code); }

  // -1 marks the end; going through unsigned char keeps a 0xFF byte, which is 255, from looking
  // like it.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  Status parse_ident(std::string_view rest);
  Status parse_number();
  Status parse_string(std::string& out);
  Status parse_escape(std::string& out);
  Result<uint16_t> hex4();
  Result<std::shared_ptr<Node>> parse_scalar(int c);
  Status read_key(Frame& f);

  std::string_view s_;
  const ParseOptions options_;
  size_t i_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0, scanned_ = 0;
};

// The caller has taken the first letter. A byte is taken before it is compared, so the error names
// the one that differs: "nul1" fails at column 4.
Status Parser::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    char got = s_[i_++];
    if (got != want) return error("expected ident");
  }
  return {};
}

// Checks the grammar and moves i_ past the number, storing nothing: parse_scalar cuts the text out
// itself. What follows is left to the caller, so "12x" passes here and run refuses the x.
Status Parser::parse_number() {
  const size_t start = i_;
  if (peek() == '-') ++i_;
  if (i_ >= s_.size()) return error("EOF while parsing a value");
  char first = s_[i_++];
  auto is_digit = [&] {
    int c = peek();
    return c >= '0' && c <= '9';
  };
  if (first == '0') {
    if (is_digit()) return peek_error("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit()) ++i_;
  } else {
    return error("invalid number");
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    ++i_;
    if (!is_digit()) return peek() < 0 ? peek_error("EOF while parsing a value") : peek_error("invalid number");
    while (is_digit()) ++i_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    char d = s_[i_++];
    if (d < '0' || d > '9') return error("invalid number");
    while (is_digit()) ++i_;
  }
  std::string_view text = s_.substr(start, i_ - start);
  // An integer of up to 19 characters is at most 9999999999999999999, which fits uint64_t, so the
  // conversion is skipped. Longer ones may become floating point and are refused only when
  // infinite.
  if (is_float || text.size() > 19) {
    NumberValue x = number_value(text);
    if (x.kind == NumberValue::Float && std::isinf(x.f)) return error("number out of range");
  }
  return {};
}

Result<uint16_t> Parser::hex4() {
  // i_ never exceeds the size, so the subtraction cannot wrap. Moving to the end makes the error
  // name the end of the text.
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return error("EOF while parsing a string");
  }
  uint16_t v = 0;
  bool ok = true;
  // All four bytes are taken even after a bad digit, so "invalid escape" is placed at the fourth
  // one.
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_ + k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) ok = false;
    v = static_cast<uint16_t>(v * 16 + (d < 0 ? 0 : d));
  }
  i_ += 4;
  if (!ok) return error("invalid escape");
  return v;
}

Status Parser::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return error("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return error("invalid escape");
  }
  CV_ASSIGN(uint16_t n, hex4());
  if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    utf8::append(out, n);
    return {};
  }
  for (char want : {'\\', 'u'}) {
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    if (s_[i_++] != want) return error("unexpected end of hex escape");
  }
  CV_ASSIGN(uint16_t n2, hex4());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
  utf8::append(out, ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// Called with the opening quote taken.
Status Parser::parse_string(std::string& out) {
  // A malformed byte does not stop the scan: its error waits for the closing quote and is placed
  // there, so a bad escape, a control character or a missing quote later in the string is reported
  // instead.
  bool valid_utf8 = true;
  for (;;) {
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      if (!valid_utf8) return error("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      ++i_;
      CV_TRY(parse_escape(out));
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      size_t n = json_text::utf8_sequence(s_, i_);
      if (n == 0) {
        valid_utf8 = false;
        n = 1;
      }
      out.append(s_.substr(i_, n));
      i_ += n;
      continue;
    }
    // A run of plain characters goes in at once.
    size_t end = i_ + 1;
    while (end < s_.size()) {
      const unsigned char d = static_cast<unsigned char>(s_[end]);
      if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
      ++end;
    }
    out.append(s_.data() + i_, end - i_);
    i_ = end;
  }
}

Result<std::shared_ptr<Node>> Parser::parse_scalar(int c) {
  auto node = std::make_shared<Node>();
  if (options_.positions) {
    Pos start = pos();
    node->start_line = start.line;
    // pos() counts the bytes before the value, so its first byte is one column further: in "[12]"
    // the number starts at column 2 and ends at column 3.
    node->start_column = start.column + 1;
  }
  switch (c) {
    case 'n':
      ++i_;
      CV_TRY(parse_ident("ull"));
      node->kind = Node::Kind::Null;
      break;
    case 't':
    case 'f':
      ++i_;
      CV_TRY(parse_ident(c == 't' ? "rue" : "alse"));
      node->kind = Node::Kind::Bool;
      node->boolean = c == 't';
      break;
    case '"':
      ++i_;
      CV_TRY(parse_string(node->text));
      node->kind = Node::Kind::String;
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const size_t from = i_;
        CV_TRY(parse_number());
        node->kind = Node::Kind::Number;
        node->text = std::string(s_.substr(from, i_ - from));
        break;
      }
      return peek_error("expected value");
  }
  if (options_.positions) {
    Pos end = pos();
    node->line = node->end_line = end.line;
    node->column = node->end_column = end.column;
  }
  return node;
}

// At a key's opening quote: the key, then the colon.
Status Parser::read_key(Frame& f) {
  ++i_;
  // The frame is reused for each member, and parse_string only appends.
  f.key.clear();
  CV_TRY(parse_string(f.key));
  if (options_.positions) {
    // Taken before peek_ws, which may move on to a later line.
    Pos p = pos();
    f.key_line = p.line;
    f.key_column = p.column;
  }
  int c = peek_ws();
  if (c < 0) return peek_error("EOF while parsing an object");
  if (c != ':') return peek_error("expected `:`");
  ++i_;
  return {};
}

// Alternates between two steps: the outer loop starts a value, and the inner loop puts a finished
// value into its parent and closes containers for as long as they end. The vector keeps deep
// nesting off the call stack. When have_value is false on entry to the inner loop, the top
// container is empty and goes straight to its closing bracket. For "[[],1]" the inner array
// closes, becomes an item of the outer one, and the comma leads back to the outer loop for the 1.
Result<NodePtr> Parser::run() {
  std::vector<Frame> stack;
  size_t deep_frames = 0;  // frames at or below a too-deep value
  std::shared_ptr<Node> done;
  bool have_value = false;

  for (;;) {
    if (!have_value) {
      int c = peek_ws();
      if (c < 0) return peek_error("EOF while parsing a value");
      if (c == '[' || c == '{') {
        Frame f;
        f.object = c == '{';
        f.start = i_;
        if (deep_frames == 0) {
          f.node = std::make_shared<Node>();
          f.node->kind = f.object ? Node::Kind::Object : Node::Kind::Array;
          if (options_.positions) {
            Pos p = pos();
            f.node->line = f.node->start_line = p.line;
            f.node->column = p.column;
            f.node->start_column = p.column + 1;
          }
          // Levels are counted from the root container as 1; the first beyond the limit is
          // not entered.
          if (stack.size() + 1 > options_.max_depth) {
            // With max_depth 2, "[[[1]]]" marks the third bracket: that node ends up with the text
            // "[1]" and no items, while the 1 inside is parsed and dropped.
            f.node->beyond_depth = true;
            deep_frames = 1;
          }
        } else {
          ++deep_frames;
        }
        ++i_;
        stack.push_back(std::move(f));
        Frame& top = stack.back();
        c = peek_ws();
        if (top.object) {
          if (c < 0) return peek_error("EOF while parsing an object");
          if (c == '"') {
            CV_TRY(read_key(top));
            continue;
          }
          if (c != '}') return peek_error("key must be a string");
        } else {
          if (c < 0) return peek_error("EOF while parsing a list");
          if (c != ']') continue;
        }
        // Empty container: closed below.
      } else {
        CV_ASSIGN(auto scalar, parse_scalar(c));
        // A null `done` never reaches a node: while deep_frames is above zero, the parent either
        // has no node or is the marked one, and both are passed over below.
        done = deep_frames ? nullptr : std::move(scalar);
        have_value = true;
      }
    }

    // Either a value is complete, or the top container is at its closing bracket.
    for (;;) {
      if (have_value) {
        if (stack.empty()) {
          if (peek_ws() >= 0) return peek_error("trailing characters");
          return NodePtr(std::move(done));
        }
        Frame& top = stack.back();
        if (top.node && !top.node->beyond_depth) {
          if (top.object) {
            top.node->members.push_back(Member{std::move(top.key), std::move(done), top.key_line, top.key_column});
          } else {
            top.node->items.push_back(std::move(done));
          }
        }
        done.reset();
        have_value = false;
        int c = peek_ws();
        if (top.object) {
          if (c < 0) return peek_error("EOF while parsing an object");
          if (c == ',') {
            ++i_;
            c = peek_ws();
            if (c == '"') {
              CV_TRY(read_key(top));
              break;
            }
            if (c == '}') return peek_error("trailing comma");
            if (c < 0) return peek_error("EOF while parsing a value");
            return peek_error("key must be a string");
          }
          if (c != '}') return peek_error("expected `,` or `}`");
        } else {
          if (c < 0) return peek_error("EOF while parsing a list");
          if (c == ',') {
            ++i_;
            c = peek_ws();
            if (c == ']') return peek_error("trailing comma");
            if (c < 0) return peek_error("EOF while parsing a value");
            break;
          }
          if (c != ']') return peek_error("expected `,` or `]`");
        }
      }
      // Close the top container.
      ++i_;
      // Moved out before the pop, which would otherwise destroy the node and start index still
      // needed here.
      Frame f = std::move(stack.back());
      stack.pop_back();
      // Reaches zero when the marked container itself closes, so values after it get nodes again.
      if (deep_frames > 0) --deep_frames;
      if (f.node) {
        if (options_.positions) {
          Pos p = pos();
          f.node->end_line = p.line;
          f.node->end_column = p.column;
        }
        if (f.node->beyond_depth) f.node->text = std::string(s_.substr(f.start, i_ - f.start));
      }
      done = std::move(f.node);
      have_value = true;
    }
  }
}

}  // namespace

// Tries the text as a 64-bit magnitude with the sign taken off, and falls back to text_to_double
// when that fails: "18446744073709551616" is one past the uint64_t range and becomes floating
// point. Only the field that belongs to `kind` is set.
NumberValue number_value(std::string_view t) {
  NumberValue n;
  if (!has_fraction_or_exponent(t)) {
    const bool neg = !t.empty() && t[0] == '-';
    std::string_view digits = neg ? t.substr(1) : t;
    uint64_t m = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m);
    if (ec == std::errc{} && p == digits.data() + digits.size()) {
      if (!neg) {
        n.kind = NumberValue::Unsigned;
        n.u = m;
        return n;
      }
      // The magnitude may reach 2^63, one more than INT64_MAX. Zero is left out because int64_t
      // has no negative zero; "-0" becomes -0.0 below.
      if (m != 0 && m <= 9223372036854775808ull) {
        n.kind = NumberValue::Signed;
        // Casting 2^63 to int64_t and negating it would overflow, so the lowest value is written
        // directly.
        n.i = m == 9223372036854775808ull ? INT64_MIN : -static_cast<int64_t>(m);
        return n;
      }
      n.f = -static_cast<double>(m);
      return n;
    }
  }
  n.f = text_to_double(t);
  return n;
}

// Scans from the back, so the first hit is the last occurrence. The pointer belongs to the tree
// and must not outlive it; nullptr means no such member, which is also the answer for a too-deep
// object.
const Node* Node::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return it->value.get();
  return nullptr;
}

// Works from the leaves up and detects a change by comparing pointers: a child that comes back as
// the same pointer held no repeated key. `n` must not be null. A too-deep value has no members to
// merge, so its raw text keeps any repeated keys.
NodePtr merge_repeated_keys(const NodePtr& n) {
  std::shared_ptr<Node> copy;  // made at the first change
  auto edit = [&]() -> Node& {
    // Copies this node but shares its children; the tree behind `n` stays as it was.
    if (!copy) copy = std::make_shared<Node>(*n);
    return *copy;
  };
  for (size_t i = 0; i < n->items.size(); ++i) {
    NodePtr merged = merge_repeated_keys(n->items[i]);
    if (merged != n->items[i]) edit().items[i] = std::move(merged);
  }
  std::unordered_map<std::string_view, size_t> place;  // key -> index in `members`
  std::vector<Member> members;
  bool changed = false;
  for (const auto& m : n->members) {
    NodePtr value = merge_repeated_keys(m.value);
    changed |= value != m.value;
    // For {"a":1,"b":2,"a":3}, a gets place 0 and b place 1; the second a is found at 0 and
    // replaces the value there, giving {"a":3,"b":2} with the position of the first a.
    auto [at, added] = place.try_emplace(m.key, members.size());
    if (added) {
      members.push_back(Member{m.key, std::move(value), m.key_line, m.key_column});
    } else {
      members[at->second].value = std::move(value);
      changed = true;
    }
  }
  if (changed) edit().members = std::move(members);
  return copy ? NodePtr(std::move(copy)) : n;
}

// "-0" counts as an integer here, although number_value reads it as floating point.
bool Node::is_integer_text() const { return kind == Kind::Number && !has_fraction_or_exponent(text); }

// The nodes hold their own copies of keys and text, so `text` has to last only for this call.
Result<NodePtr> parse(std::string_view text, const ParseOptions& options) { return Parser(text, options).run(); }

// Never marks a node beyond_depth. Number text is made from the value, not from an original
// spelling, and null falls to the default case, where the node is already Null.
NodePtr from_json(const Json& j) {
  auto n = std::make_shared<Node>();
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      n->kind = Node::Kind::Bool;
      n->boolean = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      n->kind = Node::Kind::Number;
      // A signed 5 becomes "5", which to_json gives back as an unsigned number.
      n->text = std::to_string(j.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      n->kind = Node::Kind::Number;
      n->text = std::to_string(j.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      n->kind = Node::Kind::Number;
      n->text = json_text::float_display(j.get<double>());
      break;
    case nlohmann::json::value_t::string:
      n->kind = Node::Kind::String;
      n->text = j.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n->kind = Node::Kind::Array;
      for (const auto& e : j) n->items.push_back(from_json(e));
      break;
    case nlohmann::json::value_t::object:
      n->kind = Node::Kind::Object;
      for (auto it = j.begin(); it != j.end(); ++it) n->members.push_back(Member{it.key(), from_json(it.value())});
      break;
    default:
      break;
  }
  return n;
}

Json to_json(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return Json(nullptr);
    case Node::Kind::Bool:
      return Json(n.boolean);
    case Node::Kind::String:
      return Json(n.text);
    case Node::Kind::Number: {
      NumberValue x = number_value(n.text);
      if (x.kind == NumberValue::Unsigned) return Json(x.u);
      if (x.kind == NumberValue::Signed) return Json(x.i);
      return Json(x.f);
    }
    case Node::Kind::Array: {
      // Never parsed again: that would take the depth the reader refused.
      if (n.beyond_depth) return Json(nullptr);
      // Json::array() makes an empty list come out as [], where a default Json would be null.
      Json a = Json::array();
      for (const auto& e : n.items) a.push_back(to_json(*e));
      return a;
    }
    case Node::Kind::Object: {
      if (n.beyond_depth) return Json(nullptr);
      Json o = Json::object();
      MemberBuilder members(o, n.members.size());
      for (const auto& m : n.members) members.put(m.key, to_json(*m.value));
      return o;
    }
  }
  return Json(nullptr);
}

}  // namespace corvalith::jr
