// Writing and reading code points as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvalith::utf8 {

// Appends `cp` in its UTF-8 form. Surrogates are written in their 3-byte form as they stand,
// which the game's own string encoding needs for lone ones.
void append(std::string& out, uint32_t cp);

// Decodes the scalar that starts at `s[i]` and sets `len` to its length in bytes. Lenient:
// a byte that starts no sequence, or a sequence cut short by the end, counts as one
// character of its own value; continuation bytes are not checked.
uint32_t decode_at(std::string_view s, size_t i, size_t& len);

// Unicode's simple lower-case mapping, scalar by scalar (ASCII only when the C.UTF-8 locale
// is missing). Meant for valid UTF-8, such as names that fs::display has already mended.
std::string to_lower(std::string_view s);

// Whether the whole text is UTF-8: no stray or missing continuation bytes, overlong forms,
// surrogates or values past U+10FFFF.
bool valid(std::string_view s);

// How mend replaces what is not UTF-8.
enum class Replace {
  EachByte,            // one U+FFFD for every byte that starts no valid sequence
  EachMaximalSubpart,  // one U+FFFD for each maximal invalid subsequence, as lossy decoding does
};
// The text with what is not UTF-8 replaced by U+FFFD; valid text comes back unchanged.
std::string mend(std::string_view s, Replace policy = Replace::EachByte);

}  // namespace corvalith::utf8
