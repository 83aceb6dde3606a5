// ASCII case folding for protocol text: schemes, header names, hex digests, media types.
// Bytes outside A-Z are left as they are, whatever the process locale, so UTF-8 passes through
// unchanged. For names a player reads, use utf8::to_lower instead.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Equal once both are folded.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// `s` begins with `prefix`, compared folded.
constexpr bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace corvalith::ascii
