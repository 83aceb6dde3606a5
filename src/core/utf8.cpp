/*
 * Encodes, decodes, lower-cases, checks and mends UTF-8 text. The scanning loops move on by the
 * length of what they just read, at least one byte, so they end on malformed input too.
 * Lower-casing uses the lenient decoder, while validation and per-byte mending rely on
 * `json_text::utf8_sequence`, where 0 means that no valid sequence starts there.
 */
#include "core/utf8.h"

#include "core/json_text.h"

#include <locale.h>

#include <cwctype>

namespace corvalith::utf8 {

// Six low bits go into each continuation byte: U+20AC becomes E2 82 AC. The caller keeps `cp`
// within U+10FFFF.
void append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `i` must lie inside `s`; the first byte is read before any length test.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // Keeps the continuation reads below inside the text.
  if (i + n > s.size()) n = 1;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

std::string to_lower(std::string_view s) {
  // wchar_t is UTF-32 here, so towlower_l maps whole scalars.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n;
    uint32_t cp = decode_at(s, i, n);
    if (utf8)
      cp = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    else if (cp >= 'A' && cp <= 'Z')
      cp += 'a' - 'A';
    // The lower-case form can differ in length from the original, so the output grows by its own
    // length while the input advances by `n`.
    append(out, cp);
    i += n;
  }
  return out;
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = json_text::utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

std::string mend_each_byte(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = json_text::utf8_sequence(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so E2 82 41 gives two marks and then "A"; mend_each_subpart gives one
      // mark and "A".
      ++i;
    }
  }
  return out;
}

std::string mend_each_subpart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = 0;
    // The range of the second byte, narrowed below for four lead bytes: E0 and F0 to shut out
    // overlong forms, ED surrogates, F4 values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      unsigned char b = p[i + j];
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == len) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // A byte that broke the sequence is not counted in `j`, so it is read anew: ED A0 80 fails at
    // A0 and gives three marks.
    i += j;
  }
  return out;
}

}  // namespace

std::string mend(std::string_view s, Replace policy) {
  return policy == Replace::EachByte ? mend_each_byte(s) : mend_each_subpart(s);
}

}  // namespace corvalith::utf8
