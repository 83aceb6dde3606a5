// Folder listings that skip what cannot be read, for every walk over launcher and game
// folders (the partial-download clean-up, profile folders, data clearing).
#pragma once

#include <filesystem>
#include <optional>

namespace corvalith::commands::settings {

// The next entry of `it` that could be read, skipping entries whose reading fails; nullopt
// once the listing is exhausted (`it` is then the end iterator). Never fails.
std::optional<std::filesystem::directory_entry> next_dir_entry(std::filesystem::directory_iterator& it);

// Opens a listing; nullopt when it cannot be started (missing folder, no access, not a folder).
std::optional<std::filesystem::directory_iterator> open_dir(const std::filesystem::path& dir);

// The item's metadata can be read, links followed: as a rule, the item exists.
bool metadata_readable(const std::filesystem::path& p);

}  // namespace corvalith::commands::settings
