// Records declared once. A record lists its fields (key, member, mode, and a codec where the
// value has a rule of its own); its strict reader and its writer both come from that list:
//
//   const rec::Record<Settings>& record_of(const Settings*) {
//     static const rec::Record<Settings> r("Settings", {
//         rec::required("javaPath", &Settings::java_path),
//         rec::defaulted("skinsEnabled", &Settings::skins_enabled),
//         rec::optional("modLoader", &Settings::mod_loader),      // null written when absent
//         rec::omitted("skinUrl", &Settings::skin_url),           // left out when absent
//     });
//     return r;
//   }
//
// Reading goes through jr::ObjectReader, so its messages, positions and rules stand: unknown
// keys are skipped, "duplicate field", the first "missing field" in declared order, a record
// given as an array reads its values in declared order. A record that is a field of another
// (or an element of a list or map) is read and written through its own `record_of`, found by
// argument-dependent lookup, so it is declared once too.
//
// Include this in .cpp files only: it pulls in the whole JSON library.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "core/time.h"

namespace corvalith::rec {

template <class R>
class Record;

// What the page's type checker is told of the values codecs write (TypeScript), and the
// records those name, each declared once in the order first named: the interface's records
// come from these declarations, so a key renamed here cannot go unnoticed there.
class Schema {
 public:
  // The record's name, declaring it on first use.
  template <class R>
  std::string record(const Record<R>& r);
  // `export interface` blocks, in the order first named.
  const std::vector<std::string>& declarations() const { return declarations_; }
  // Two records given the one name: the interface could not tell them apart.
  const std::vector<std::string>& clashes() const { return clashes_; }

 private:
  std::map<std::string, const void*, std::less<>> named_;
  std::vector<std::string> declarations_;
  std::vector<std::string> clashes_;
};

// An element type in a list or a map reads as a whole only in parentheses.
inline std::string ts_element(std::string t) { return t.find(' ') == std::string::npos ? t : "(" + t + ")"; }

// ---- value codecs: `read(node) -> Result<T>` and `write(value) -> Json` ------------------

template <class T, class = void>
struct Codec;

template <class T>
concept HasRecord = requires(const T* p) {
  {record_of(p)};
};

template <class T, uint64_t Max>
struct UnsignedCodec {
  static constexpr std::string_view name() {
    if constexpr (Max == UINT16_MAX)
      return "u16";
    else if constexpr (Max == UINT32_MAX)
      return "u32";
    else if constexpr (Max == UINT8_MAX)
      return "u8";
    else
      return "u64";
  }
  static Result<T> read(const jr::Node& n) {
    CV_ASSIGN(uint64_t v, jr::read_unsigned(n, Max, name()));
    return static_cast<T>(v);
  }
  static Json write(T v) { return Json(v); }
  static std::string ts(Schema&) { return "number"; }
};

template <class T, int64_t Min, int64_t Max>
struct SignedCodec {
  static constexpr std::string_view name() { return Max == INT32_MAX ? "i32" : "i64"; }
  static Result<T> read(const jr::Node& n) {
    CV_ASSIGN(int64_t v, jr::read_signed(n, Min, Max, name()));
    return static_cast<T>(v);
  }
  static Json write(T v) { return Json(v); }
  static std::string ts(Schema&) { return "number"; }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const jr::Node& n) { return jr::read_string(n); }
  static Json write(const std::string& v) { return Json(v); }
  static std::string ts(Schema&) { return "string"; }
};
template <>
struct Codec<bool> {
  static Result<bool> read(const jr::Node& n) { return jr::read_bool(n); }
  static Json write(bool v) { return Json(v); }
  static std::string ts(Schema&) { return "boolean"; }
};
template <>
struct Codec<uint8_t> : UnsignedCodec<uint8_t, UINT8_MAX> {};
template <>
struct Codec<uint16_t> : UnsignedCodec<uint16_t, UINT16_MAX> {};
template <>
struct Codec<uint32_t> : UnsignedCodec<uint32_t, UINT32_MAX> {};
template <>
struct Codec<uint64_t> : UnsignedCodec<uint64_t, UINT64_MAX> {};
template <>
struct Codec<int32_t> : SignedCodec<int32_t, INT32_MIN, INT32_MAX> {};
template <>
struct Codec<int64_t> : SignedCodec<int64_t, INT64_MIN, INT64_MAX> {};
template <>
struct Codec<double> {
  static Result<double> read(const jr::Node& n) { return jr::read_float(n); }
  static Json write(double v) { return Json(v); }
  static std::string ts(Schema&) { return "number"; }
};
// Written through the float's own shortest text, so 33.333332 is not written as
// 33.33333206176758; a value that is not finite is written as null.
template <>
struct Codec<float> {
  static Result<float> read(const jr::Node& n) {
    CV_ASSIGN(double v, jr::read_float(n));
    return static_cast<float>(v);
  }
  static Json write(float v) {
    if (!std::isfinite(v)) return Json(nullptr);
    return Json(std::stod(fmt::format("{}", v)));
  }
  // The rare value that is not finite is not worth a null on every reader.
  static std::string ts(Schema&) { return "number"; }
};
// Any value, kept as it stands (declared key order).
template <>
struct Codec<Json> {
  static Result<Json> read(const jr::Node& n) { return jr::read_json(n); }
  static Json write(const Json& v) { return v; }
  static std::string ts(Schema&) { return "unknown"; }
};
// Any value, its object keys in ascending byte order; a key repeated inside one object
// keeps its last value.
template <>
struct Codec<Value> {
  static Result<Value> read(const jr::Node& n) {
    CV_ASSIGN(Json j, jr::read_json(n));
    return Value(j);
  }
  static Json write(const Value& v) { return Json(v); }
  static std::string ts(Schema&) { return "unknown"; }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const jr::Node& n) { return jr::read_list<T>(n, Codec<T>::read); }
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
  static std::string ts(Schema& s) { return ts_element(Codec<T>::ts(s)) + "[]"; }
};

// A map with free keys: a repeated key keeps its last value; written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const jr::Node& n) {
    if (n.kind != jr::Node::Kind::Object)
      return Error{jr::at(n, "invalid type: " + jr::describe(n) + ", expected a map")};
    CV_TRY(jr::enter(n));
    std::map<std::string, T> out;
    for (const auto& m : n.members) {
      Result<T> r = Codec<T>::read(*m.value);
      if (!r) return std::move(r).take_error();
      // Documents mostly list their keys in order: then each one goes in at the end at once.
      out.insert_or_assign(out.end(), m.key, std::move(r).value());
    }
    return out;
  }
  static Json write(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, e] : v) append_new_member(o, k, Codec<T>::write(e));
    return o;
  }
  static std::string ts(Schema& s) { return "Record<string, " + Codec<T>::ts(s) + ">"; }
};

// Null reads as none and none writes as null.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const jr::Node& n) {
    if (n.kind == jr::Node::Kind::Null) return std::optional<T>{};
    CV_ASSIGN(T v, Codec<T>::read(n));
    return std::optional<T>(std::move(v));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  static std::string ts(Schema& s) { return Codec<T>::ts(s) + " | null"; }
  static std::string ts_present(Schema& s) { return Codec<T>::ts(s); }
};

template <class T>
struct Codec<T, std::enable_if_t<HasRecord<T>>> {
  static Result<T> read(const jr::Node& n) { return record_of(static_cast<const T*>(nullptr)).read(n); }
  static Json write(const T& v) { return record_of(static_cast<const T*>(nullptr)).write(v); }
  static std::string ts(Schema& s) { return s.record(record_of(static_cast<const T*>(nullptr))); }
};

// An enumeration stored as exact strings, case included.
template <class E>
struct EnumCodec {
  std::vector<std::pair<std::string_view, E>> values;

  Result<E> read(const jr::Node& n) const {
    if (n.kind != jr::Node::Kind::String) {
      std::string names;
      for (size_t i = 0; i < values.size(); ++i) names += (i ? " or `" : "`") + std::string(values[i].first) + "`";
      return Error{jr::at(n, "invalid type: " + jr::describe(n) + ", expected one of " + names)};
    }
    for (const auto& [text, value] : values)
      if (n.text == text) return value;
    std::string names;
    for (size_t i = 0; i < values.size(); ++i)
      names += (i ? (i + 1 == values.size() ? " or `" : ", `") : "`") + std::string(values[i].first) + "`";
    return Error{jr::at(n, "unknown variant `" + n.text + "`, expected " + names)};
  }
  Json write(E v) const {
    for (const auto& [text, value] : values)
      if (value == v) return Json(std::string(text));
    return Json(nullptr);
  }
  std::string ts(Schema&) const {
    std::string out;
    for (const auto& [text, value] : values) out += (out.empty() ? "'" : " | '") + std::string(text) + "'";
    return out;
  }
};

// What a codec reads.
template <class C>
using codec_value_t =
    std::remove_cvref_t<decltype(std::declval<const C&>().read(std::declval<const jr::Node&>()).value())>;

// The interface's type of what a codec writes; a codec of a domain's own that does not say
// is any value to the interface.
template <class C>
std::string codec_ts(const C& codec, Schema& s) {
  if constexpr (requires { codec.ts(s); })
    return codec.ts(s);
  else
    return "unknown";
}
// The same for a value that is left out rather than written as null.
template <class C>
std::string codec_ts_present(const C& codec, Schema& s) {
  if constexpr (requires { codec.ts_present(s); })
    return codec.ts_present(s);
  else
    return codec_ts(codec, s);
}

// A UTC time as RFC 3339 text. A text that is no such time fails with the parser's cause, or
// with "invalid value: ..., expected {expected}" when `expected` is given.
struct Rfc3339 {
  std::string_view expected;
  Result<time::DateTime> read(const jr::Node& n) const {
    CV_ASSIGN(std::string text, jr::read_string(n));
    auto t = time::parse_rfc3339(text);
    if (t) return *t;
    if (expected.empty()) return Error{jr::at(n, t.error())};
    return Error{jr::at(n, "invalid value: " + jr::describe(n) + ", expected " + std::string(expected))};
  }
  Json write(const time::DateTime& t) const { return Json(time::to_rfc3339(t)); }
  std::string ts(Schema&) const { return "string"; }
};

// A codec of T applied to an optional member: null and absence are none.
template <class C>
struct OptionalOf {
  C inner;
  template <class T = codec_value_t<C>>
  Result<std::optional<T>> read(const jr::Node& n) const {
    if (n.kind == jr::Node::Kind::Null) return std::optional<T>{};
    CV_ASSIGN(T v, inner.read(n));
    return std::optional<T>(std::move(v));
  }
  template <class T>
  Json write(const std::optional<T>& v) const {
    return v ? Json(inner.write(*v)) : Json(nullptr);
  }
  std::string ts(Schema& s) const { return ts_present(s) + " | null"; }
  std::string ts_present(Schema& s) const { return codec_ts(inner, s); }
};
template <class C>
OptionalOf<C> optional_of(C inner) {
  return OptionalOf<C>{std::move(inner)};
}

// A list whose elements go through a codec.
template <class C>
struct ListOf {
  C inner;
  template <class T = codec_value_t<C>>
  Result<std::vector<T>> read(const jr::Node& n) const {
    return jr::read_list<T>(n, [this](const jr::Node& e) { return inner.read(e); });
  }
  template <class T>
  Json write(const std::vector<T>& v) const {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(inner.write(e));
    return a;
  }
  std::string ts(Schema& s) const { return ts_element(codec_ts(inner, s)) + "[]"; }
};
template <class C>
ListOf<C> list_of(C inner) {
  return ListOf<C>{std::move(inner)};
}

// ---- fields ------------------------------------------------------------------------------

enum class Mode {
  Required,   // must be present
  Optional,   // absent or null reads as none; none is written as null
  Omitted,    // absent or null reads as none; none is left out of the written object
  Defaulted,  // absent keeps the member's initial value; always written
  ReadOnly,   // read when present, never written
};

template <class R>
struct Field {
  std::string_view key;
  Mode mode;
  std::function<Status(const jr::Node&, R&)> read;
  // Puts the member under `key` (or leaves it out for an absent omitted value).
  std::function<void(const R&, Json&)> write;
  // The value's type as the interface sees it; none for a key that is never written.
  std::function<std::string(Schema&)> ts;
};

template <class R, class M, class C>
Field<R> field(std::string_view key, M R::*member, Mode mode, C codec) {
  Field<R> f;
  f.key = key;
  f.mode = mode;
  f.read = [member, codec](const jr::Node& n, R& out) -> Status {
    auto v = codec.read(n);
    if (!v) return std::move(v).take_error();
    out.*member = std::move(v).value();
    return {};
  };
  f.write = [key, member, mode, codec](const R& in, Json& j) {
    if (mode == Mode::ReadOnly) return;
    if constexpr (requires { (in.*member).has_value(); }) {
      if (mode == Mode::Omitted && !(in.*member).has_value()) return;
    }
    j[std::string(key)] = codec.write(in.*member);
  };
  if (mode != Mode::ReadOnly) {
    if (mode == Mode::Omitted)
      f.ts = [codec](Schema& s) { return codec_ts_present(codec, s); };
    else
      f.ts = [codec](Schema& s) { return codec_ts(codec, s); };
  }
  return f;
}

template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
  return field(key, member, Mode::Required, Codec<M>{});
}
template <class R, class M, class C>
Field<R> required(std::string_view key, M R::*member, C codec) {
  return field(key, member, Mode::Required, std::move(codec));
}
template <class R, class M>
Field<R> defaulted(std::string_view key, M R::*member) {
  return field(key, member, Mode::Defaulted, Codec<M>{});
}
template <class R, class M, class C>
Field<R> defaulted(std::string_view key, M R::*member, C codec) {
  return field(key, member, Mode::Defaulted, std::move(codec));
}
template <class R, class T>
Field<R> optional(std::string_view key, std::optional<T> R::*member) {
  return field(key, member, Mode::Optional, Codec<std::optional<T>>{});
}
template <class R, class T, class C>
Field<R> optional(std::string_view key, std::optional<T> R::*member, C codec) {
  return field(key, member, Mode::Optional, optional_of(std::move(codec)));
}
template <class R, class T>
Field<R> omitted(std::string_view key, std::optional<T> R::*member) {
  return field(key, member, Mode::Omitted, Codec<std::optional<T>>{});
}
template <class R, class T, class C>
Field<R> omitted(std::string_view key, std::optional<T> R::*member, C codec) {
  return field(key, member, Mode::Omitted, optional_of(std::move(codec)));
}

// A field whose value fills more than one member (or needs the record as a whole): `read`
// takes the value into the record, `write` puts it back under the key (none: never written).
template <class R>
Field<R> custom(std::string_view key, Mode mode, std::function<Status(const jr::Node&, R&)> read,
                std::function<Json(const R&)> write = {}) {
  Field<R> f;
  f.key = key;
  f.mode = mode;
  if (write) f.ts = [](Schema&) { return std::string("unknown"); };
  f.read = std::move(read);
  f.write = [key, write = std::move(write)](const R& in, Json& j) {
    if (write) j[std::string(key)] = write(in);
  };
  return f;
}

// A key read into the record that its writer leaves out.
template <class R, class M, class C>
Field<R> read_only(std::string_view key, M R::*member, C codec) {
  return field(key, member, Mode::ReadOnly, std::move(codec));
}

// ---- the record --------------------------------------------------------------------------

// Immutable once built; safe to share between threads.
template <class R>
class Record {
 public:
  Record(std::string_view name, std::vector<Field<R>> fields)
      : name_(name), expected_("struct " + std::string(name)), fields_(std::move(fields)) {}

  const std::string& name() const { return name_; }

  // The interface's declaration of what `write` answers: a key left out when absent is
  // optional there, one written as null says so in its type.
  std::string declaration(Schema& s) const {
    std::string out = "export interface " + name_ + " {\n";
    for (const auto& f : fields_) {
      if (!f.ts) continue;
      out += "  " + std::string(f.key) + (f.mode == Mode::Omitted ? "?: " : ": ") + f.ts(s) + ";\n";
    }
    return out + "}\n";
  }

  // Starts from R{} (the member initialisers are what a defaulted key takes).
  Result<R> read(const jr::Node& n) const {
    R out{};
    jr::ObjectReader r(n, expected_);
    r.reserve(fields_.size());
    for (const auto& f : fields_) {
      auto bound = [&f, &out](const jr::Node& v) { return f.read(v, out); };
      if (f.mode == Mode::Defaulted)
        r.custom_defaulted(std::string(f.key), bound);
      else
        r.custom(std::string(f.key), f.mode == Mode::Required, bound);
    }
    CV_TRY(r.finish());
    return out;
  }

  Result<R> parse(std::string_view text) const {
    CV_ASSIGN(auto tree, jr::parse(text));
    return read(*tree);
  }

  // Keys in declared order.
  Json write(const R& v) const {
    Json j = Json::object();
    for (const auto& f : fields_) f.write(v, j);
    return j;
  }

 private:
  std::string name_;
  std::string expected_;
  std::vector<Field<R>> fields_;
};

template <class R>
std::string Schema::record(const Record<R>& r) {
  auto [it, fresh] = named_.try_emplace(r.name(), &r);
  if (fresh) {
    // Declared after the records it names; a record that names itself stops here.
    std::string text = r.declaration(*this);
    declarations_.push_back(std::move(text));
  } else if (it->second != &r) {
    clashes_.push_back(r.name());
  }
  return r.name();
}

// The interface's type of a whole value: rec::ts<std::vector<Profile>>(schema); void is null.
template <class T>
std::string ts(Schema& s) {
  if constexpr (std::is_void_v<T>)
    return "null";
  else
    return Codec<T>::ts(s);
}

// The value types' codecs for whole values: rec::read<std::vector<Library>>(node), ...
template <class T>
Result<T> read(const jr::Node& n) {
  return Codec<T>::read(n);
}
template <class T>
Json write(const T& v) {
  return Codec<T>::write(v);
}
// A whole text: parse, then read the root; one error text either way.
template <class T>
Result<T> parse(std::string_view text) {
  CV_ASSIGN(auto tree, jr::parse(text));
  return Codec<T>::read(*tree);
}

}  // namespace corvalith::rec
