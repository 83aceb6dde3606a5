/*
 * Writes JSON values as text, reads text into trees, and scans raw JSON text without building a
 * tree. One recursive template writes both Json and Value, taking strings through a UTF-8 check
 * and floating point numbers through their shortest round-trip digits. To sort a document's keys,
 * parser events go straight to a stack of open containers, and finished text moves from each
 * closing container into its parent; input that this way cannot take goes through the tree
 * instead. The depth check and the member lookup walk the bytes themselves, tracking strings so
 * that brackets inside them do not count.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/json_text.h"

namespace corvalith {

namespace json_text {
namespace {

// Shortest round-trip digits of |d| (no leading zeros) and the power of ten just above the
// first digit: |d| = 0.DIGITS x 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// Needs a finite number, since the text of an infinity or NaN has no exponent to split at; both
// callers also deal with zero first. 1234.5 is printed as "1.2345e+03", which gives the digits
// "12345" and the exponent 3, so point is 4: 0.12345 x 10^4.
Decimal decompose(double d) {
  Decimal r;
  r.negative = std::signbit(d);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') r.digits.push_back(c);
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // std::from_chars does not accept a leading plus sign; left in place, it would leave exp at 0.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  r.point = exp + 1;
  return r;
}

}  // namespace

// Never uses an exponent, so very large and very small numbers come out as long runs of zeros:
// 1e21 becomes a 1, 21 zeros and ".0". The result of a finite number always holds a decimal point.
std::string float_display(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0) return out + "0.0";
  Decimal x = decompose(d);
  const int len = static_cast<int>(x.digits.size());
  // 0.00012 has the digits "12" and point -3, hence "0." + "000" + "12".
  if (x.point <= 0) {
    out += "0." + std::string(-x.point, '0') + x.digits;
  } else if (x.point >= len) {
    out += x.digits + std::string(x.point - len, '0') + ".0";
  } else {
    out += x.digits.substr(0, x.point) + "." + x.digits.substr(x.point);
  }
  return out;
}

std::string float_json(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0) return out + "0.0";
  Decimal x = decompose(d);
  const int len = static_cast<int>(x.digits.size());
  const int kk = x.point;
  if (kk >= len && kk <= 16) {
    out += x.digits + std::string(kk - len, '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here point is smaller than the number of digits, so something always follows the decimal
    // point: "12345" with point 3 gives 123.45.
    out += x.digits.substr(0, kk) + "." + x.digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(-kk, '0') + x.digits;
  } else if (len == 1) {
    out += x.digits + "e" + std::to_string(kk - 1);
  } else {
    // The exponent is point - 1 because one digit now stands before the decimal point: "15" with
    // point 301 gives 1.5e300.
    out += x.digits.substr(0, 1) + "." + x.digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// Length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts at s[i], or 0 if there is
// none. i must be below s.size(), as the first byte is read unchecked.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text is malformed; this must come before the loop, which
  // reads the following bytes.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. It refuses
  // overlong forms such as C0 80, which decodes to 0 although two bytes must hold at least 0x80.
  // Surrogates (ED A0 80 is U+D800) and values above U+10FFFF are refused as well.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Bytes from 0x80 up are copied as they are, with no UTF-8 check, so the result is well-formed
// only if the input was.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace json_text

namespace {

// Text that is not UTF-8 (a file name from disk, say) is written with U+FFFD in place of
// the bad bytes rather than failing the whole answer.
void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = json_text::utf8_sequence(s, i);
    // Only one byte is skipped, so that a good sequence right after a bad byte is still found. A
    // three-byte character cut to its first two bytes therefore gives two replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

// A negative indent means compact output; otherwise it is the number of spaces per level. Members
// come in the container's own order, so the same code gives insertion order for Json and key order
// for Value. When it throws, `out` keeps the part already written.
template <class J>
void write_value(std::string& out, const J& j, int indent, int level) {
  // The top value is level 0, so levels 0 to 4095 are written and the next one throws before it
  // uses more stack.
  if (level >= kMaxWriteDepth) throw std::length_error("JSON value nested too deeply to write");
  auto newline = [&](int lv) {
    out.push_back('\n');
    // Reached only with indent >= 0; a negative product would turn into a huge size_t.
    out.append(static_cast<size_t>(indent * lv), ' ');
  };
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(j.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(j.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += json_text::float_json(j.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      write_string(out, j.template get_ref<const std::string&>());
      break;
    // JSON has no byte strings, so the bytes become an array of numbers, on one line even in the
    // pretty form: bytes 1 and 255 give [1,255].
    case nlohmann::json::value_t::binary: {
      out.push_back('[');
      bool first = true;
      for (auto b : j.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::array: {
      // Handled apart so that the pretty form does not put a line break between the two brackets.
      if (j.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline(level + 1);
        write_value(out, e, indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline(level + 1);
        write_string(out, it.key());
        out += indent >= 0 ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline(level);
      out.push_back('}');
      break;
    }
  }
}

// Scalars are shown with their value, containers and byte arrays only by kind. Floating point
// numbers go through float_display, so 1e16 appears here without an exponent, unlike in written
// JSON.
template <class J>
std::string unexpected_of(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", j.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", j.template get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", json_text::float_display(j.template get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + json_text::debug_quoted(j.template get_ref<const std::string&>());
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
  }
  return "null";
}

}  // namespace

namespace {

// nlohmann's parser events written straight back as text: an array's items are appended to
// its text as they come, an object's members are kept as (key, text) until it closes and then
// written in key order. What is held is about the text written so far.
class SortedWriter final : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool b) override { return scalar(b ? "true" : "false"); }
  bool number_integer(number_integer_t n) override { return scalar(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return scalar(std::to_string(n)); }
  bool number_float(number_float_t d, const string_t&) override { return scalar(json_text::float_json(d)); }
  bool string(string_t& s) override {
    write_string(target(), s);
    return true;
  }
  // Returning false from a handler stops the parser and makes sax_parse fail.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    // Held until the value arrives: target() moves it into the member list together with a slot
    // for the value's text.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    // The frame must be emptied and popped before target() is called, which then finds the
    // parent's slot rather than this object's own.
    auto members = std::move(stack_.back().members);
    stack_.pop_back();
    // Equal keys keep their order, so the last of each run is the value a map keeps.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string& out = target();
    out.push_back('{');
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
      // Skips every member whose successor has the same key: {"a":1,"a":2} comes out as {"a":2}.
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!first) out.push_back(',');
      first = false;
      write_string(out, members[i].first);
      out.push_back(':');
      out += members[i].second;
      // Frees each member's text as soon as it is copied; clear() would keep the memory, and the
      // object would be held twice until the end.
      std::string().swap(members[i].second);
    }
    out.push_back('}');
    return true;
  }
  bool start_array(std::size_t) override {
    // The text starts as "[" alone, and target() relies on that length of 1 to tell that no item
    // has been written yet.
    stack_.push_back(Frame{false, "[", {}, {}});
    return true;
  }
  bool end_array() override {
    std::string text = std::move(stack_.back().text);
    stack_.pop_back();
    text.push_back(']');
    std::string& out = target();
    // An object's new slot and the final result start empty, so the text is moved in without a
    // copy. Inside a parent array there is at least its "[", and the text has to be appended.
    if (out.empty())
      out = std::move(text);
    else
      out += text;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Meaningful only after a successful parse, and once, because the text is moved out.
  std::string take() { return std::move(done_); }

 private:
  // One container that is still open. Arrays use text, objects use members and key.
  struct Frame {
    bool object;
    std::string text;                                          // an array's, from its "["
    std::vector<std::pair<std::string, std::string>> members;  // an object's, as they came
    std::string key;                                           // the key of the value to come
  };
  // Where the next value is written.
  std::string& target() {
    // With no container open, the value is the whole document.
    if (stack_.empty()) return done_;
    Frame& f = stack_.back();
    // Each call opens a new member slot or adds a comma, so it must be called exactly once per
    // value. The reference is good only until the stack or the member list changes.
    if (f.object) return f.members.emplace_back(std::move(f.key), std::string()).second;
    if (f.text.size() > 1) f.text.push_back(',');
    return f.text;
  }
  bool scalar(std::string_view text) {
    target() += text;
    return true;
  }

  // The open containers, innermost last.
  std::vector<Frame> stack_;
  std::string done_;
};

}  // namespace

// The depth is checked first, so text nested too deeply fails before either parser sees it.
Result<std::string> compact_sorted(std::string_view text) {
  CV_TRY(check_json_depth(text));
  // Where the two readers could differ (a byte-order mark, which nlohmann passes over; "-0",
  // an integer to nlohmann and a floating point number to ours), and for the reader's own
  // error texts, the tree's way.
  const bool as_tree = text.starts_with("\xEF\xBB\xBF") || text.find("-0") != std::string_view::npos;
  if (!as_tree) {
    SortedWriter writer;
    // On failure the partial output is dropped and parse_json below reads the text again, which
    // supplies the error message.
    if (nlohmann::json::sax_parse(text, &writer, nlohmann::json::input_format_t::json, true, false))
      return writer.take();
  }
  CV_ASSIGN(auto doc, parse_json(text));
  // Turning the ordered tree into a Value is what sorts the keys.
  return to_compact(Value(doc));
}

// Columns count bytes from 1, not characters, and a line feed starts a new line at column 0. The
// depth is a plain counter, so "[" closed by "}" passes here.
Status check_json_depth(std::string_view text, size_t max_levels) {
  size_t depth = 0;
  uint32_t line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      // The byte after a backslash is passed over, so an escaped quotation mark does not end the
      // string and expose later brackets to the count.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_levels) return fail("recursion limit exceeded at line {} column {}", line, column);
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth around to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

// Only members of the outermost object are compared, since nested values are stepped over whole.
// The result is a view into `text` and lives no longer than it. If the text breaks off or is not
// as expected, the scan ends with whatever was found so far.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  const size_t n = text.size();
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  auto skip_space = [&] {
    while (i < n && is_space(text[i])) ++i;
  };
  // From an opening quote to just after its closing one.
  auto string_end = [&](size_t at) {
    for (size_t k = at + 1; k < n; ++k) {
      // Steps over the escaped byte too; a string without a closing quote ends at n.
      if (text[k] == '\\')
        ++k;
      else if (text[k] == '"')
        return k + 1;
    }
    return n;
  };
  auto value_end = [&](size_t at) {
    if (at >= n) return n;
    if (text[at] == '"') return string_end(at);
    // Numbers and literals have no closing mark, so they run up to a comma, a closing bracket or
    // white space.
    if (text[at] != '{' && text[at] != '[') {
      size_t k = at;
      while (k < n && text[k] != ',' && text[k] != '}' && text[k] != ']' && !is_space(text[k])) ++k;
      return k;
    }
    size_t depth = 0;
    for (size_t k = at; k < n; ++k) {
      const char c = text[k];
      if (c == '"') {
        // string_end points just past the closing quote; one less, because the loop adds it again.
        k = string_end(k) - 1;
      } else if (c == '{' || c == '[') {
        // text[at] is itself an opening bracket, so depth is at least 1 before any closing one is
        // met and cannot wrap below zero.
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return k + 1;
      }
    }
    return n;
  };
  std::optional<std::string_view> found;
  skip_space();
  if (i >= n || text[i] != '{') return found;
  ++i;
  for (;;) {
    skip_space();
    if (i >= n || text[i] != '"') return found;
    const size_t key_end = string_end(i);
    const std::string_view quoted = text.substr(i, key_end - i);
    bool match = quoted.size() >= 2 && quoted.substr(1, quoted.size() - 2) == key;
    if (!match && quoted.find('\\') != std::string_view::npos) {
      auto decoded = jr::parse(quoted);
      match = decoded && (*decoded)->text == key;
    }
    i = key_end;
    skip_space();
    if (i >= n || text[i] != ':') return found;
    ++i;
    skip_space();
    const size_t end = value_end(i);
    // No early return here: a later member of the same name must replace this one, so
    // {"a":1,"a":2} yields 2 for a.
    if (match) found = text.substr(i, end - i);
    i = end;
    skip_space();
    if (i >= n || text[i] != ',') return found;
    ++i;
  }
}

// Strict checking runs on the reader's own tree, which still holds repeated members and the
// positions of their keys, before the conversion to Json.
Result<Json> parse_json(std::string_view text, bool strict) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  if (strict) {
    // Walks in document order so that the first problem in the text is the one reported.
    std::function<Status(const jr::Node&)> check = [&](const jr::Node& n) -> Status {
      CV_TRY(jr::enter(n));
      for (const auto& item : n.items) CV_TRY(check(*item));
      // Holds views of the keys in the tree, which outlives the walk. Each object has its own set,
      // so the same key at different levels is no duplicate.
      std::unordered_set<std::string_view> seen;
      for (const auto& m : n.members) {
        // Tested before the value is entered, so a repeated key is reported ahead of problems
        // inside its value.
        if (!seen.insert(m.key).second) {
          std::string msg = fmt::format("duplicate field `{}`", m.key);
          if (m.key_line > 0) msg += fmt::format(" at line {} column {}", m.key_line, m.key_column);
          return fail(std::move(msg));
        }
        CV_TRY(check(*m.value));
      }
      return {};
    };
    CV_TRY(check(**tree));
  }
  return jr::read_json(**tree);
}

namespace {
using Members = Json::object_t::Container;
// Below this many members a search costs less than an index.
constexpr size_t kIndexedMembers = 16;
}  // namespace

// The way of searching is fixed here by `expected`: 16 members or fewer are searched one by one,
// 17 or more through the index. The index starts empty, so it knows only keys that come through
// put(), not members the object already had.
MemberBuilder::MemberBuilder(Json& object, size_t expected) : object_(object), indexed_(expected > kIndexedMembers) {
  static_cast<Members&>(object_.get_ref<Json::object_t&>()).reserve(expected);
  if (indexed_) index_.reserve(expected);
}

void MemberBuilder::put(std::string_view key, Json value) {
  // Viewed as its underlying vector, the object can be appended to without the key search of its
  // own insertion functions.
  auto& members = static_cast<Members&>(object_.get_ref<Json::object_t&>());
  if (indexed_) {
    // Records the place the new member is about to take at the end. Places stay right when the
    // vector grows and moves its members, as pointers would not.
    auto [at, added] = index_.try_emplace(key, members.size());
    if (!added) {
      members[at->second].second = std::move(value);
      return;
    }
  } else {
    for (auto& m : members)
      if (m.first == key) {
        m.second = std::move(value);
        return;
      }
  }
  members.emplace_back(std::string(key), std::move(value));
}

void append_new_member(Json& object, std::string key, Json value) {
  // Goes to the underlying vector, so a key already present would end up in the object twice.
  static_cast<Members&>(object.get_ref<Json::object_t&>()).emplace_back(std::move(key), std::move(value));
}

std::string to_compact(const Json& j) {
  std::string out;
  // Indent -1 turns off line breaks and the space after the colon.
  write_value(out, j, -1, 0);
  return out;
}

std::string to_pretty(const Json& j) {
  std::string out;
  write_value(out, j, 2, 0);
  return out;
}

std::string to_compact(const Value& j) {
  std::string out;
  write_value(out, j, -1, 0);
  return out;
}

std::string to_pretty(const Value& j) {
  std::string out;
  write_value(out, j, 2, 0);
  return out;
}

// Signed and unsigned integers share one name, as the difference is only in how the library stores
// them. Null and discarded values fall to the default.
std::string json_type_name(const Json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    default:
      return "null";
  }
}

std::string json_unexpected(const Json& j) { return unexpected_of(j); }

}  // namespace corvalith
