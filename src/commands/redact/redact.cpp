#include "commands/redact/redact.h"

#include <array>
#include <cctype>

#include "core/ascii.h"

namespace corvalith::commands::redact {

namespace {

// The closing quote of a value starting at `from`: the first one not escaped by a backslash,
// so a value that holds an escaped quote is redacted whole.
size_t closing_quote(const std::string& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i;
  }
  return std::string::npos;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool token_char(char c) { return word_char(c) || c == '.' || c == ':' || c == '+' || c == '/' || c == '='; }

bool starts_with_nocase(const std::string& s, size_t at, std::string_view word) {
  return at <= s.size() && ascii::istarts_with(std::string_view(s).substr(at), word);
}

// Replaces s[start, end) by the mark; answers where scanning goes on.
size_t mark(std::string& s, size_t start, size_t end) {
  if (s.compare(start, end - start, kMark) != 0) s.replace(start, end - start, kMark);
  return start + kMark.size();
}

// The value after a flag: separators ('"' closing a quoted flag, '=', ',' and blanks), then
// a quoted value or a run up to the next blank or list punctuation.
size_t redact_flag_value(std::string& s, size_t after_flag) {
  size_t i = after_flag;
  if (i < s.size() && s[i] == '"') ++i;
  const size_t sep_start = i;
  while (i < s.size() && (s[i] == '=' || s[i] == ',' || s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == sep_start || i >= s.size()) return i;
  if (s[i] == '"') {
    const size_t end = closing_quote(s, i + 1);
    if (end == std::string::npos) return i + 1;
    return mark(s, i + 1, end) + 1;
  }
  if (s.compare(i, kMark.size(), kMark) == 0) return i + kMark.size();  // redacted before
  size_t end = i;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) && s[end] != ',' && s[end] != ']' &&
         s[end] != ')' && s[end] != '"' && s[end] != '\'')
    ++end;
  if (end == i || s.compare(i, 2, "--") == 0) return i;  // no value, or the next flag
  return mark(s, i, end);
}

void redact_flags(std::string& s) {
  static constexpr std::array<std::string_view, 5> kFlags = {"--accessToken", "--session", "--uuid", "--xuid",
                                                             "--clientId"};
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '-' || (i > 0 && word_char(s[i - 1]))) {
      ++i;
      continue;
    }
    bool matched = false;
    for (std::string_view flag : kFlags) {
      const size_t end = i + flag.size();
      if (!starts_with_nocase(s, i, flag) || (end < s.size() && word_char(s[end]))) continue;
      i = redact_flag_value(s, end);
      matched = true;
      break;
    }
    if (!matched) ++i;
  }
}

// "token:<access token>:<profile id>", the session id form of old game versions.
void redact_session_ids(std::string& s) {
  constexpr std::string_view kToken = "token:";
  size_t pos = 0;
  while ((pos = s.find(kToken, pos)) != std::string::npos) {
    const size_t start = pos + kToken.size();
    if (pos > 0 && word_char(s[pos - 1])) {
      pos = start;
      continue;
    }
    size_t end = start;
    while (end < s.size() && token_char(s[end])) ++end;
    pos = end > start ? mark(s, start, end) : start;
  }
}

// A signed token: three Base64url parts joined by dots, the first a JSON header ("eyJ").
void redact_signed_tokens(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find("eyJ", pos)) != std::string::npos) {
    if (pos > 0 && word_char(s[pos - 1])) {
      pos += 3;
      continue;
    }
    size_t end = pos;
    int dots = 0;
    while (end < s.size() && (word_char(s[end]) || (s[end] == '.' && dots < 2))) {
      if (s[end] == '.') ++dots;
      ++end;
    }
    pos = dots == 2 ? mark(s, pos, end) : pos + 3;
  }
}

}  // namespace

std::string redact_command_line(std::string_view logged) {
  std::string out(logged);
  for (std::string_view flag : {"--accessToken", "--xuid", "--clientId"}) {
    const std::string needle = "\"" + std::string(flag) + "\" \"";
    size_t pos = 0;
    while ((pos = out.find(needle, pos)) != std::string::npos) {
      const size_t start = pos + needle.size();
      const size_t end = closing_quote(out, start);
      if (end == std::string::npos) break;
      out.replace(start, end - start, kMark);
      pos = start + kMark.size();
    }
  }
  return out;
}

std::string redact_log_text(std::string_view text) {
  std::string out = redact_command_line(text);
  redact_flags(out);
  redact_session_ids(out);
  redact_signed_tokens(out);
  return out;
}

}  // namespace corvalith::commands::redact
