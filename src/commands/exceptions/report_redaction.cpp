/*
 * Rewrites the texts of an error report in place: secrets are redacted first, then the home folder
 * is shortened to "~" in the result. Plain strings, optional strings and nested values each have a
 * scrub overload, and all of them end in the string one. replace_home also stands alone for
 * callers that need only the path step.
 */
#include "commands/exceptions/report_redaction.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "commands/redact/redact.h"
#include "platform/platform.h"

namespace corvalith::commands::exceptions {
namespace {

// Bytes from 0x80 up count as part of a name, so a UTF-8 letter after the home path marks a longer
// folder name, not its end.
bool name_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c >= 0x80; }

std::string scrub(std::string_view text, std::string_view home) {
  return replace_home(redact::redact_log_text(text), home);
}

void scrub(Value& v, std::string_view home) {
  if (v.is_string()) {
    v = scrub(v.get_ref<const std::string&>(), home);
  } else if (v.is_array() || v.is_object()) {
    for (auto& child : v) scrub(child, home);
  }
}

void scrub(std::optional<std::string>& text, std::string_view home) {
  if (text) *text = scrub(*text, home);
}

}  // namespace

std::string replace_home(std::string_view text, std::string_view home) {
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  if (home.empty()) return std::string(text);
  std::string out;
  size_t from = 0, pos = 0;
  while ((pos = text.find(home, pos)) != std::string_view::npos) {
    const size_t end = pos + home.size();
    const bool starts = pos == 0 || (!name_char(static_cast<unsigned char>(text[pos - 1])) && text[pos - 1] != '/');
    const bool ends = end == text.size() || text[end] == '/' || !name_char(static_cast<unsigned char>(text[end]));
    // With home "/home/u", "/home/u/x" becomes "~/x", while "/home/u2" and "/mnt/home/u" stay as
    // they are.
    if (starts && ends) {
      out.append(text.substr(from, pos - from));
      out += '~';
      from = end;
    }
    // A rejected match leaves `from` where it was, so its text is copied unchanged with the next
    // piece or the tail.
    pos = end;
  }
  out.append(text.substr(from));
  return out;
}

void replace_home(Value& v, std::string_view home) {
  if (v.is_string()) {
    v = replace_home(v.get_ref<const std::string&>(), home);
  } else if (v.is_array() || v.is_object()) {
    for (auto& child : v) replace_home(child, home);
  }
}

void redact_report(ErrorReport& r, std::string_view home) {
  r.message = scrub(r.message, home);
  scrub(r.stack, home);
  scrub(r.error_code, home);
  scrub(r.profile_id, home);
  scrub(r.log_tail, home);
  if (r.metadata) {
    // The shared value is const, so a copy is scrubbed and the pointer replaced; other holders of
    // the old value see no change.
    Value meta = *r.metadata;
    scrub(meta, home);
    r.metadata = std::make_shared<const Value>(std::move(meta));
  }
}

void redact_report(ErrorReport& r) { redact_report(r, platform::home_dir().string()); }

}  // namespace corvalith::commands::exceptions
