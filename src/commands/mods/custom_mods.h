// The mods a player added to a profile one by one, from the Modrinth catalogue or as a JAR
// from disk, as the mod commands see them: their records (kept in the profile's `mods.json`
// by commands/profiles/mod_records.h, whose rules on locking, links and unusable files hold
// here too), the profile's folders as the mod commands name them, removing a recorded mod,
// and the test whether a mod's JAR lies in a mods folder (by file name, not by record).
//
// Profile ids and file names become paths only through the safe-path helper: a bad one is
// refused with a text by every write or delete and finds nothing for a read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/profiles/mod_records.h"
#include "core/folder.h"
#include "core/result.h"

namespace corvalith::commands::mods {

using profiles::CustomModInfo;
using profiles::parse_profile_mods;
using profiles::ProfileModsData;
using profiles::record_of;
using profiles::to_json;

// The current UTC time as `installed_at` writes it.
std::string installed_at_now();

// `profiles/<id>` of the game data folder and its `mods` folder; an id that is not one plain
// folder name is refused ("Invalid profile id ...").
Result<std::filesystem::path> profile_game_dir(std::string_view profile_id);
Result<std::filesystem::path> profile_mods_dir(std::string_view profile_id);

// The profile's `mods` folder, opened below the game data folder without passing through a
// link, made with `create`: a bad id is refused as above; otherwise the system's text (a
// `mods` or a profile folder that is a link: "Too many levels of symbolic links (os error 40)").
Result<fs::Folder> open_profile_mods(std::string_view profile_id, bool create);

// The profile's records; empty when the file is missing or unusable, or the id is bad.
std::vector<CustomModInfo> get_profile_custom_mods(std::string_view profile_id);
// `get_profile_custom_mods`: those of the records whose file is in the profile's mods folder
// now (mod_file_in). A record whose file the player deleted stays in the file, where
// installing the mod again replaces it, but is not listed; a mods folder that is a link lists none.
std::vector<CustomModInfo> get_listed_custom_mods(std::string_view profile_id);

// update_mod_records: "Failed to create mods data directory: {}", "Failed to write mods
// data: {}", or the refusal of a bad id. `change` must not block on the network.
Status update_profile_mods(std::string_view profile_id, const std::function<bool(std::vector<CustomModInfo>&)>& change);

// Removes the first record's JAR and every record with that slug. The JAR goes only once the
// new list is saved; when the save fails it is put back. "Mod {} not found in profile",
// "Failed to remove mod file: {}" (also for a mods folder that is a link, which is not
// entered: the records then stay), a save error.
Status remove_custom_mod(std::string_view profile_id, std::string_view slug);

// Whether the record's JAR is in the open mods folder, enabled or as "<filename>.disabled",
// as a regular file of that folder itself (a link does not count). A record whose file is gone
// (cleared, set aside, deleted by hand) does not count as installed.
using profiles::mod_file_in;

// After the profile's mod files were deleted: drops every record whose file is no longer in
// the mods folder. Failures are logged; nothing for a bad id or a mods folder that is a link.
void forget_missing_mod_files(std::string_view profile_id);

// Whether a file name ending in ".jar" holds the slug, or the slug with "-" and "_" swapped
// either way, all lower-cased.
bool jar_name_holds_slug(std::string_view file_name, std::string_view slug);
// Whether an entry of `mods_dir` is such a name. False when the folder cannot be listed.
bool is_mod_installed(const std::filesystem::path& mods_dir, std::string_view slug);
// The same for an open folder.
bool is_mod_installed(const fs::Folder& mods, std::string_view slug);

}  // namespace corvalith::commands::mods
