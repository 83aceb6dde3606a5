// A small NBT codec for the game's uncompressed binary form: big-endian numbers and strings in
// Java's modified UTF-8 (a 16-bit byte length, NUL as C0 80, characters outside the BMP as
// two 3-byte surrogates). Every tag type is kept, so a file read and written again holds the
// same tags. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvalith::minecraft::nbt {

enum class TagType : uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

struct Tag;
using Compound = std::vector<std::pair<std::string, Tag>>;  // names in file order

struct Tag {
  TagType type = TagType::End;
  // Byte..Long as signed values; Float and Double as their raw bits, so they write back exactly.
  int64_t number = 0;
  std::string text;                    // String, as UTF-8
  std::vector<int64_t> array;          // ByteArray, IntArray, LongArray
  TagType list_type = TagType::End;    // List
  std::vector<Tag> list;               // List
  std::shared_ptr<Compound> compound;  // Compound (never null for a Compound)

  static Tag string(std::string value);
  static Tag make_compound(Compound members = {});
  // The member of a Compound with that name, or null.
  const Tag* find(std::string_view name) const;
};

struct NamedRoot {
  std::string name;
  Tag tag;
};

// Reads one named root tag; nesting deeper than 512 levels, a negative length, an unknown
// tag type, bytes that are not modified UTF-8 or data cut short fail. Bytes after the root
// are ignored.
Result<NamedRoot> read(std::string_view data);
// Fails when a string is longer than 65535 bytes once encoded, or a list mixes types.
Result<std::string> write(const NamedRoot& root);

// The string codec on its own.
Result<std::string> decode_modified_utf8(std::string_view bytes);
std::string encode_modified_utf8(std::string_view utf8);

}  // namespace corvalith::minecraft::nbt
