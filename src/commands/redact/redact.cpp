#include "commands/redact/redact.h"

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
      constexpr std::string_view kMark = "[REDACTED]";
      out.replace(start, end - start, kMark);
      pos = start + kMark.size();
    }
  }
  return out;
}

}  // namespace corvalith::commands::redact
