// The records of the mods a player added to a profile one by one (from the Modrinth catalogue
// or as a JAR from disk): one CustomModInfo per mod in `mods.json` of the profile's game folder.
// This file owns that file and the steps that carry records along with their JARs, so that
// moving a profile's folders moves the records too; what goes into the records is the mod
// commands' business (commands/mods/custom_mods.h).
//
// Locking. Every read-modify-write of one profile's `mods.json` goes through
// update_mod_records(), which holds that profile's records mutex (one per profile id, in this
// process) for the read, the change in memory and the atomic write, and never across a network
// request. So installations and removals that overlap all stay recorded.
//
// Links. The file is used through the profile's folder opened below the game data folder
// without passing through a link: a profile folder that is a link has no records and refuses a
// write ("Failed to create mods data directory: {}" with the system's text), and only a
// regular `mods.json` is read. The file is written atomically; a file that cannot be read or
// parsed reads as an empty list and is kept aside ("mods.json.corrupt-<stamp>") before the
// next write replaces it.
//
// A profile id that is not one plain folder name is refused by every write ("Invalid profile
// id {}: {}") and has no records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder.h"
#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::profiles {

struct CustomModInfo {
  std::string slug;  // the mod's name within the profile (not unique)
  std::string name;
  std::string filename;                    // the JAR's name in the profile's mods folder
  std::string version;                     // the version number, or "manual"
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

// The profile's records as the file holds them; empty when it is missing or unusable.
std::vector<CustomModInfo> read_mod_records(std::string_view profile_id);

// Runs `change` on the current records under the profile's records mutex and saves the list
// when `change` answers true: "Failed to create mods data directory: {}", "Failed to write
// mods data: {}", or the refusal of a bad id. `after`, when given, runs under the same lock with
// the save's outcome (not when `change` answered false). Neither may block on the network.
Status update_mod_records(std::string_view profile_id, const std::function<bool(std::vector<CustomModInfo>&)>& change,
                          const std::function<void(const Status&)>& after = {});

// Whether the record's JAR is in `mods`, enabled or as "<filename>.disabled", as a regular
// file of that folder itself (a link does not count, nor does a name that is not plain).
bool mod_file_in(const fs::Folder& mods, const CustomModInfo& record);

// After the profile's mod files were moved from `mods` into the new folder `aside`: the
// records of the files now there move with them, into `aside`/mods.json (a ProfileModsData),
// and leave the profile's list. Failures are logged.
void move_mod_records_aside(std::string_view profile_id, const fs::Folder& mods, const fs::Folder& aside);

// After the files named in `moved_files` moved from `from`'s mods folder into `to`'s: the
// records of those files move with them, in their order, replacing `to`'s records of the same
// file names, and leave `from`'s list. Failures are logged.
void move_mod_records_with_files(std::string_view from_profile_id, std::string_view to_profile_id,
                                 const std::set<std::string>& moved_files);

}  // namespace corvalith::commands::profiles
