/*
 * Turns NBT bytes into a tree of Tag values and back. On the way in, read drives a Reader whose
 * single cursor moves through the bytes while payload recurses into lists and compounds. On the
 * way out, write appends to one string through put_payload, which mirrors payload case by case, so
 * a layout change on one side needs the same change on the other. Strings are converted between
 * modified UTF-8 and UTF-8 at this border. A failure travels up as Result or Status, and the
 * partly built tree or output is dropped with it.
 */
#include "minecraft/nbt/nbt.h"

#include <cstring>

#include "core/utf8.h"

namespace corvalith::minecraft::nbt {

namespace {

// Bounds the recursion of payload and put_payload, and so the stack a deep document can use. The
// root counts as depth 0: a tag at depth 512 passes and one at 513 fails, scalars included.
constexpr int kMaxDepth = 512;

// Next code point of UTF-8 text; a surrogate written in 3-byte form (a lone one kept from a
// game file) is taken as it stands, anything malformed as U+FFFD.
uint32_t next_code_point(std::string_view s, size_t& i) {
  // Goes through unsigned char because plain char may be signed, and a byte such as C3 would then
  // fail the range tests below.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++i;
    return c;
  }
  // C0 and C1 are left out as lead bytes: they could only spell code points below 0x80 in an
  // overlong form.
  if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
    uint32_t cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
    uint32_t cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    // Drops overlong forms, such as E0 80 80, which would give 0. Surrogates pass: ED A0 80 gives
    // D800.
    if (cp >= 0x800) {
      i += 3;
      return cp;
    }
  }
  if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    uint32_t cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  // Moves on by one byte only, so the caller's loop still ends and a valid character right after a
  // bad byte is not lost.
  ++i;
  return 0xFFFD;
}

// Writes one UTF-16 unit in one to three bytes. `u` must not exceed 0xFFFF, so larger code points
// are split into surrogates first. For example, 0xE9 becomes C3 A9.
void put_unit(std::string& out, uint32_t u) {
  if (u != 0 && u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {  // NUL too: two bytes, so the text holds no zero byte
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// A cursor over borrowed bytes, which must outlive it. pos_ never passes d_.size(), and this keeps
// the unsigned subtractions in take and length from wrapping.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  Result<std::string_view> take(size_t n) {
    if (d_.size() - pos_ < n) return fail("unexpected end of data at byte {}", d_.size());
    auto s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  Result<uint64_t> be(size_t n) {
    CV_ASSIGN(auto s, take(n));
    uint64_t v = 0;
    for (unsigned char c : s) v = (v << 8) | c;
    return v;
  }
  Result<int64_t> signed_be(size_t n) {
    CV_ASSIGN(uint64_t v, be(n));
    // Sign-extends by filling the bits above the value: the byte FF reads as 255, has bit 7 set
    // and becomes -1. Eight bytes leave nothing to fill, and a shift by 64 would be undefined.
    if (n < 8 && (v >> (n * 8 - 1)) & 1) v |= ~uint64_t{0} << (n * 8);
    return static_cast<int64_t>(v);
  }
  Result<std::string> str() {
    CV_ASSIGN(uint64_t len, be(2));
    CV_ASSIGN(auto bytes, take(static_cast<size_t>(len)));
    return decode_modified_utf8(bytes);
  }
  Result<size_t> length() {
    CV_ASSIGN(int64_t n, signed_be(4));
    if (n < 0) return fail("negative length {}", n);
    // Every element takes at least one byte: a larger count cannot be real.
    if (static_cast<uint64_t>(n) > d_.size() - pos_) return fail("length {} beyond the data", n);
    return static_cast<size_t>(n);
  }

  Result<Tag> payload(TagType t, int depth) {
    if (depth > kMaxDepth) return fail("nesting deeper than {} levels", kMaxDepth);
    Tag tag;
    tag.type = t;
    switch (t) {
      case TagType::Byte: {
        CV_ASSIGN(tag.number, signed_be(1));
        break;
      }
      case TagType::Short: {
        CV_ASSIGN(tag.number, signed_be(2));
        break;
      }
      case TagType::Int: {
        CV_ASSIGN(tag.number, signed_be(4));
        break;
      }
      case TagType::Long: {
        CV_ASSIGN(tag.number, signed_be(8));
        break;
      }
      case TagType::Float: {
        // Read without sign extension, so only the raw bits are kept: 1.0f is held as 0x3F800000,
        // the number 1065353216.
        CV_ASSIGN(uint64_t v, be(4));
        tag.number = static_cast<int64_t>(v);
        break;
      }
      case TagType::Double: {
        CV_ASSIGN(uint64_t v, be(8));
        tag.number = static_cast<int64_t>(v);
        break;
      }
      case TagType::String: {
        CV_ASSIGN(tag.text, str());
        break;
      }
      case TagType::ByteArray:
      case TagType::IntArray:
      case TagType::LongArray: {
        const size_t width = t == TagType::ByteArray ? 1 : t == TagType::IntArray ? 4 : 8;
        CV_ASSIGN(size_t n, length());
        // length has only proved one byte per element, so an array of wider numbers can still run
        // out of data here. Growing step by step keeps memory tied to the bytes really present.
        for (size_t k = 0; k < n; ++k) {
          CV_ASSIGN(int64_t v, signed_be(width));
          tag.array.push_back(v);
        }
        break;
      }
      case TagType::List: {
        CV_ASSIGN(uint64_t et, be(1));
        if (et > 12) return fail("unknown tag type {}", et);
        tag.list_type = static_cast<TagType>(et);
        CV_ASSIGN(size_t n, length());
        // An empty list may carry type End; with elements there would be no payload to read for
        // them.
        if (n > 0 && tag.list_type == TagType::End) return fail("a list of End tags that is not empty");
        for (size_t k = 0; k < n; ++k) {
          CV_ASSIGN(Tag e, payload(tag.list_type, depth + 1));
          tag.list.push_back(std::move(e));
        }
        break;
      }
      case TagType::Compound: {
        tag.compound = std::make_shared<Compound>();
        // Members come without a count, and a zero type byte closes them. No name follows that
        // byte, so it is tested before str is called. Repeated names are all kept.
        while (true) {
          CV_ASSIGN(uint64_t mt, be(1));
          if (mt == 0) break;
          if (mt > 12) return fail("unknown tag type {}", mt);
          CV_ASSIGN(std::string name, str());
          CV_ASSIGN(Tag m, payload(static_cast<TagType>(mt), depth + 1));
          tag.compound->emplace_back(std::move(name), std::move(m));
        }
        break;
      }
      case TagType::End:
        return fail("unexpected End tag");
    }
    return tag;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// Writes the low `n` bytes of `v`, highest first. A negative number keeps its two's complement
// bytes, so -2 at width 2 gives FF FE and signed_be reads -2 again.
void put_be(std::string& out, uint64_t v, size_t n) {
  for (size_t k = n; k-- > 0;) out.push_back(static_cast<char>((v >> (k * 8)) & 0xFF));
}

Status put_string(std::string& out, std::string_view utf8) {
  std::string enc = encode_modified_utf8(utf8);
  // The limit applies to the encoded size, which can exceed the UTF-8 size: NUL grows from one
  // byte to two, a character outside the BMP from four to six. A larger size would lose its high
  // bits in the 2-byte prefix.
  if (enc.size() > 0xFFFF) return fail("string of {} bytes is longer than 65535", enc.size());
  put_be(out, enc.size(), 2);
  out += enc;
  return {};
}

Status put_payload(std::string& out, const Tag& t, int depth) {
  if (depth > kMaxDepth) return fail("nesting deeper than {} levels", kMaxDepth);
  switch (t.type) {
    case TagType::Byte:
      put_be(out, static_cast<uint64_t>(t.number), 1);
      break;
    case TagType::Short:
      put_be(out, static_cast<uint64_t>(t.number), 2);
      break;
    case TagType::Int:
    case TagType::Float:
      put_be(out, static_cast<uint64_t>(t.number), 4);
      break;
    case TagType::Long:
    case TagType::Double:
      put_be(out, static_cast<uint64_t>(t.number), 8);
      break;
    case TagType::String:
      CV_TRY(put_string(out, t.text));
      break;
    case TagType::ByteArray:
    case TagType::IntArray:
    case TagType::LongArray: {
      const size_t width = t.type == TagType::ByteArray ? 1 : t.type == TagType::IntArray ? 4 : 8;
      put_be(out, t.array.size(), 4);
      for (int64_t v : t.array) put_be(out, static_cast<uint64_t>(v), width);
      break;
    }
    case TagType::List:
      put_be(out, static_cast<uint8_t>(t.list_type), 1);
      put_be(out, t.list.size(), 4);
      for (const auto& e : t.list) {
        // Elements are written without a type byte of their own, so one of another type would be
        // read back with the wrong layout.
        if (e.type != t.list_type)
          return fail("a list of type {} holds a tag of type {}", static_cast<int>(t.list_type),
                      static_cast<int>(e.type));
        CV_TRY(put_payload(out, e, depth + 1));
      }
      break;
    case TagType::Compound:
      // A null compound is written like an empty one, as the closing zero byte alone.
      if (t.compound) {
        for (const auto& [name, m] : *t.compound) {
          // Its type byte 0 would be read back as the end of the compound.
          if (m.type == TagType::End) return fail("a compound member of type End");
          put_be(out, static_cast<uint8_t>(m.type), 1);
          CV_TRY(put_string(out, name));
          CV_TRY(put_payload(out, m, depth + 1));
        }
      }
      put_be(out, 0, 1);
      break;
    case TagType::End:
      return fail("an End tag outside a compound");
  }
  return {};
}

}  // namespace

Tag Tag::string(std::string value) {
  Tag t;
  t.type = TagType::String;
  t.text = std::move(value);
  return t;
}

// Allocates even when there are no members, so the pointer is never null. Copies of the Tag share
// this Compound: a change made through one shows in the others.
Tag Tag::make_compound(Compound members) {
  Tag t;
  t.type = TagType::Compound;
  t.compound = std::make_shared<Compound>(std::move(members));
  return t;
}

// Scans in order, so the first of several equal names wins. The pointer leads into the Compound
// and holds only while that vector is neither changed nor released.
const Tag* Tag::find(std::string_view name) const {
  if (type != TagType::Compound || !compound) return nullptr;
  for (const auto& [n, t] : *compound)
    if (n == name) return &t;
  return nullptr;
}

// Works in two passes, bytes to 16-bit units and then units to UTF-8, because a surrogate pair
// spans two 3-byte groups. A raw zero byte and 4-byte forms are refused. Positions in the errors
// count from the start of this string, not of the file.
Result<std::string> decode_modified_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto b = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(s[k]); };
  std::vector<uint32_t> units;
  for (size_t i = 0; i < s.size();) {
    const uint32_t c = b(i);
    if (c != 0 && c < 0x80) {
      units.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      if (i + 1 >= s.size() || (b(i + 1) & 0xC0) != 0x80) return fail("malformed modified UTF-8 at byte {}", i);
      units.push_back(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      if (i + 2 >= s.size() || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80)
        return fail("malformed modified UTF-8 at byte {}", i);
      units.push_back(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
      i += 3;
    } else {
      return fail("malformed modified UTF-8 at byte {}", i);
    }
  }
  for (size_t k = 0; k < units.size(); ++k) {
    const uint32_t u = units[k];
    // D83D DE00 joins to 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of k keeps the second
    // half from being appended again on its own.
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
      utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      ++k;
    } else {
      utf8::append(out, u);  // a lone surrogate keeps its 3-byte form and writes back as it was
    }
  }
  return out;
}

// Has no failure path: malformed input comes out of next_code_point as U+FFFD and is encoded as
// that.
std::string encode_modified_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = next_code_point(utf8, i);
    if (cp >= 0x10000) {
      // Splits the 20 bits left into two halves of ten: 0x1F600 leaves 0xF600, which gives D83D
      // and DE00.
      const uint32_t v = cp - 0x10000;
      put_unit(out, 0xD800 + (v >> 10));
      put_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      put_unit(out, cp);
    }
  }
  return out;
}

Result<NamedRoot> read(std::string_view data) {
  Reader r(data);
  CV_ASSIGN(uint64_t type, r.be(1));
  if (type == 0 || type > 12) return fail("unknown root tag type {}", type);
  NamedRoot root;
  CV_ASSIGN(root.name, r.str());
  CV_ASSIGN(root.tag, r.payload(static_cast<TagType>(type), 0));
  return root;
}

Result<std::string> write(const NamedRoot& root) {
  std::string out;
  if (root.tag.type == TagType::End) return fail("an End tag cannot be the root");
  put_be(out, static_cast<uint8_t>(root.tag.type), 1);
  CV_TRY(put_string(out, root.name));
  CV_TRY(put_payload(out, root.tag, 0));
  return out;
}

}  // namespace corvalith::minecraft::nbt
