// The mods a player added to a profile one by one, from the Modrinth catalogue or as a JAR
// from disk: one CustomModInfo per mod in `mods.json` of the profile's game folder. Also the
// profile's folders as the mod commands name them, and the test whether a mod's JAR lies in a
// mods folder (by file name, not by record).
//
// Locking. Every read-modify-write of one profile's `mods.json` goes through
// update_profile_mods(), which holds that profile's records mutex (one per profile id, in
// this process) for the read, the change in memory and the atomic write, and never across a
// network request. So installations and removals that overlap all stay recorded.
//
// The file is written atomically; a file that cannot be read or parsed reads as an empty
// list and is kept aside ("mods.json.corrupt-<stamp>") before the next write replaces it.
//
// Profile ids and file names become paths only through the safe-path helper: a bad one is
// refused with a text by every write or delete and finds nothing for a read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct CustomModInfo {
  std::string slug;      // the mod's name within the profile (not unique)
  std::string name;
  std::string filename;  // the JAR's name in the profile's mods folder
  std::string version;   // the version number, or "manual"
  std::optional<std::string> modrinth_id;  // the project id; none for a JAR from disk
  std::optional<std::string> icon_url;
  std::optional<uint64_t> file_size;
  bool is_manual = false;
  std::string installed_at;  // RFC 3339, UTC, "+00:00"
};

struct ProfileModsData {
  std::vector<CustomModInfo> custom_mods;  // in the order added
};

// Field lists (for records that hold these; the definitions are in the .cpp file).
const rec::Record<CustomModInfo>& record_of(const CustomModInfo*);
const rec::Record<ProfileModsData>& record_of(const ProfileModsData*);

Json to_json(const CustomModInfo& m);
Json to_json(const std::vector<CustomModInfo>& list);
Result<ProfileModsData> parse_profile_mods(std::string_view text);

// The current UTC time as `installed_at` writes it.
std::string installed_at_now();

// `profiles/<id>` of the game data folder, its `mods` folder and its `mods.json`; an id that
// is not one plain folder name is refused ("Invalid profile id ...").
Result<std::filesystem::path> profile_game_dir(std::string_view profile_id);
Result<std::filesystem::path> profile_mods_dir(std::string_view profile_id);
Result<std::filesystem::path> profile_mods_json_path(std::string_view profile_id);

// The profile's records; empty when the file is missing or unusable, or the id is bad.
std::vector<CustomModInfo> get_profile_custom_mods(std::string_view profile_id);
// `get_profile_custom_mods`: those of the records whose file is in the profile's mods folder
// now (mod_file_present). A record whose file the player deleted stays in the file, where
// installing the mod again replaces it, but is not listed; a mods folder that is a link lists none.
std::vector<CustomModInfo> get_listed_custom_mods(std::string_view profile_id);

// Runs `change` on the current records under the profile's records mutex and saves the list
// when `change` answers true: "Failed to create mods data directory: {}", "Failed to write
// mods data: {}", or the refusal of a bad id. `change` must not block on the network.
Status update_profile_mods(std::string_view profile_id,
                           const std::function<bool(std::vector<CustomModInfo>&)>& change);

// Removes the first record's JAR and every record with that slug. The JAR goes only once the
// new list is saved; when the save fails it is put back. "Mod {} not found in profile",
// "Failed to remove mod file: {}" (also for a mods folder that is a link, which is not
// entered: the records then stay), a save error.
Status remove_custom_mod(std::string_view profile_id, std::string_view slug);

// Whether the record's JAR is in `mods_dir`, enabled or as "<filename>.disabled", as a regular
// file of that folder itself: a link does not count, nor does any file of a `mods_dir` below
// the game data folder that is reached through a link. A record whose file is gone (cleared,
// set aside, deleted by hand) does not count as installed.
bool mod_file_present(const std::filesystem::path& mods_dir, const CustomModInfo& record);

// After the profile's mod files were deleted: drops every record whose file is no longer in
// the mods folder. Failures are logged; nothing for a bad id or a mods folder that is a link.
void forget_missing_mod_files(std::string_view profile_id);

// After the profile's mod files were moved into `aside`: the records of the files now there
// move with them, into `aside`/mods.json (a ProfileModsData), and leave the profile's list.
// Failures are logged.
void move_records_aside(std::string_view profile_id, const std::filesystem::path& aside);

// After `move_profile_mods` moved the files named in `moved_files` from `from`'s mods folder
// into `to`'s: the records of those files move with them, in their order, replacing `to`'s
// records of the same file names, and leave `from`'s list. Failures are logged.
void move_records_with_files(std::string_view from_profile_id, std::string_view to_profile_id,
                             const std::set<std::string>& moved_files);

// Whether a file name ending in ".jar" holds the slug, or the slug with "-" and "_" swapped
// either way, all lower-cased.
bool jar_name_holds_slug(std::string_view file_name, std::string_view slug);
// Whether an entry of `mods_dir` is such a name. False when the folder cannot be listed.
bool is_mod_installed(const std::filesystem::path& mods_dir, std::string_view slug);

}  // namespace corvalith::commands::mods
