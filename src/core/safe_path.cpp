#include "core/safe_path.h"

namespace corvalith {

namespace {

constexpr std::string_view kNulText = "invalid path: NUL is not allowed";

Status check_component(std::string_view name, std::string_view whole) {
  if (name.empty()) return fail("invalid path `{}`: empty name", whole);
  if (name == "." || name == "..") return fail("invalid path `{}`: `{}` is not allowed", whole, name);
  for (char c : name) {
    if (c == '/' || c == '\\') return fail("invalid path `{}`: separators are not allowed", whole);
    if (c == '\0') return fail(std::string(kNulText));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> child_path(const std::filesystem::path& root, std::string_view name) {
  CV_TRY(check_component(name, name));
  return root / std::filesystem::path(std::string(name));
}

Result<std::filesystem::path> relative_path_under(const std::filesystem::path& root,
                                                  std::string_view relative) {
  if (relative.empty()) return fail("invalid path ``: empty name");
  if (relative.front() == '/') return fail("invalid path `{}`: absolute paths are not allowed", relative);
  std::string_view rest = relative;
  // A folder entry of an archive ends in "/": that one trailing separator names the folder.
  if (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  std::filesystem::path out = root;
  while (true) {
    const size_t slash = rest.find('/');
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
