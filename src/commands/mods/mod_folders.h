// The mod folder commands: list and clear mod JARs by file name, in the shared mods folder of
// the game data folder and in a profile's mods folder. They never read a JAR, never fail (a
// missing or unlistable folder gives nothing) and take no lock on the folder. Clearing or
// setting aside a profile's mods also updates its custom mod records (custom_mods.h), so no
// record points at a file that is gone. Subfolders are never entered, and the folders are used
// through handles opened without passing through a link: a mods folder that is a link is
// neither listed, cleared nor set aside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalith::commands::mods {

// Deletes the files of the shared mods folder whose extension is exactly "jar".
void clear_mods();
// Deletes the profile's "*.jar" and "*.jar.disabled" files and drops the records of the files
// gone; nothing for a bad id.
void clear_profile_mods(std::string_view profile_id);
// Names ending in ".jar" in the shared mods folder, in listing order.
std::vector<std::string> get_installed_mods();
// Names ending in ".jar" or ".jar.disabled" in the profile's mods folder, in listing order;
// empty for a bad id.
std::vector<std::string> get_profile_mod_files(std::string_view profile_id);

// Moves the files that clear_profile_mods would delete into a new folder beside "mods",
// "mods-replaced-<UTC stamp>", so that replacing a profile's mods never loses the player's own.
// The records of the files moved go with them, into mods.json of that folder.
// Answers that folder as text, or nothing when there was no such file. When one file cannot be moved,
// those already moved go back and the error names the file; a bad id is refused.
Result<std::optional<std::string>> set_aside_profile_mods(std::string_view profile_id);

}  // namespace corvalith::commands::mods
