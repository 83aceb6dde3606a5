// What is installed, read from the file system alone: a Fabric version for a Minecraft
// version, the narrow view of the profiles, and the Fabric API jar of a profile. None of them
// fails: missing or unreadable files mean that nothing is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/profiles/profile_view.h"

namespace corvalith::commands::loaders {

// A "fabric-loader-*-<version>" folder of the game data folder that holds its version JSON.
bool is_fabric_installed(const std::string& minecraft_version);

// The profiles of `profiles.json` (id, version, mod loader), empty when it is missing or unusable.
std::vector<profiles::ProfileData> load_profiles_file();

// The version in the first "fabric-api*.jar" name of the profile's mods folder
// ("fabric-api-0.92.2+1.20.1.jar" gives "0.92.2+1.20.1"), none when there is none.
std::optional<std::string> installed_fabric_api_version(const std::string& profile_id);

// The names of a folder's entries in listing order (invalid UTF-8 replaced); empty when it
// cannot be listed. Unreadable entries are skipped.
std::vector<std::string> list_names(const std::filesystem::path& folder);

}  // namespace corvalith::commands::loaders
