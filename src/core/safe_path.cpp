/*
 * Turns text into filesystem paths by checks on the text alone, without looking at the disk. A
 * single name and a multi-part path share one component check, and each component must pass it
 * before it is joined to the root. A whole path skips that check and is tested only for NUL.
 */
#include "core/safe_path.h"

namespace corvalith {

namespace {

constexpr std::string_view kNulText = "invalid path: NUL is not allowed";
// Not echoed: the name would break the line it is shown on.
constexpr std::string_view kControlText = "invalid path: control characters are not allowed";

// C0 controls, DEL and the C1 controls (U+0080..U+009F, as UTF-8 "\xC2\x80".."\xC2\x9F").
bool has_control(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and count
    // as below 0x20.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // 0xC2 also starts printable characters (U+00A9 is C2 A9), so the second byte decides.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

Status check_component(std::string_view name, std::string_view whole) {
  // These two tests come first because the later messages echo `whole`.
  if (name.find('\0') != std::string_view::npos) return fail(std::string(kNulText));
  if (has_control(whole)) return fail(std::string(kControlText));
  if (name.empty()) return fail("invalid path `{}`: empty name", whole);
  if (name == "." || name == "..") return fail("invalid path `{}`: `{}` is not allowed", whole, name);
  for (char c : name) {
    if (c == '/' || c == '\\') return fail("invalid path `{}`: separators are not allowed", whole);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> child_path(const std::filesystem::path& root, std::string_view name) {
  CV_TRY(check_component(name, name));
  return root / std::filesystem::path(std::string(name));
}

Result<std::filesystem::path> relative_path_under(const std::filesystem::path& root, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return fail(std::string(kNulText));
  if (has_control(relative)) return fail(std::string(kControlText));
  if (relative.empty()) return fail("invalid path ``: empty name");
  // Caught here for its own message; the loop would report the empty part before the slash as an
  // empty name.
  if (relative.front() == '/') return fail("invalid path `{}`: absolute paths are not allowed", relative);
  std::string_view rest = relative;
  // A folder entry of an archive ends in "/": that one trailing separator names the folder.
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  std::filesystem::path out = root;
  while (true) {
    const size_t slash = rest.find('/');
    // At the last part `slash` is npos and substr takes all that is left. "a//b" yields "a", then
    // an empty part that fails.
    const std::string_view part = rest.substr(0, slash);
    CV_TRY(check_component(part, relative));
    out /= std::filesystem::path(std::string(part));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

Result<std::filesystem::path> outside_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(std::string(kNulText));
  return std::filesystem::path(std::string(text));
}

}  // namespace corvalith
