// The only way an outside name (profile id, version id, library path, asset hash, mod file
// name, archive entry) becomes a path: it must stay under the given root.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace corvalith {

// One path component: refuses the empty name, ".", "..", separators ("/" and "\"), NUL,
// control characters (C0, DEL, C1: "invalid path: control characters are not allowed") and
// names that would be absolute. Answers root / name.
Result<std::filesystem::path> child_path(const std::filesystem::path& root, std::string_view name);

// A relative path of several components separated by "/" (library and asset paths, archive
// entries): every component must pass the rules above ("." components are refused too).
Result<std::filesystem::path> relative_path_under(const std::filesystem::path& root, std::string_view relative);

// A whole path that the page names (a file the player chose, a folder to open or check):
// taken as it stands, but refused when it holds NUL ("invalid path: NUL is not allowed"),
// since the system would silently cut it there.
Result<std::filesystem::path> outside_path(std::string_view text);

}  // namespace corvalith
