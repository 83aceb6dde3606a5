// Work on profile game folders: their mod files, moving a staging folder ("temp-...") into a
// profile, removing left-over staging folders, and copying the vanilla game's settings in.
// Walks never follow symbolic links: a link is moved or removed as a link, and the folders
// below the game data folder are used through handles opened without passing through one
// (core/folder.h), so a profile's folder, or one in it, that is a link is never written into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::profiles {

struct ProfileModFile {
  std::string filename;
  uint64_t size = 0;
};

struct SkippedItem {
  std::string name, reason;
};

struct CopySettingsResult {
  std::vector<std::string> copied;
  std::vector<SkippedItem> skipped;
};

const rec::Record<ProfileModFile>& record_of(const ProfileModFile*);
const rec::Record<SkippedItem>& record_of(const SkippedItem*);
const rec::Record<CopySettingsResult>& record_of(const CopySettingsResult*);

// *.jar and *.jar.disabled of the profile's `mods` folder, sorted by lower-cased name: regular
// files only, measured without following a link; a `mods` that is a link lists nothing.
Result<std::vector<ProfileModFile>> get_profile_mods(const std::string& profile_id);
// Moves every entry of `from` into `to` (created), folders by recursion, files by rename or
// copy-and-delete. The source folder itself is left for the caller.
Status move_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves the staging profile's folders into the profile's folder, and the custom mod records of
// the mod files moved with them (mods.json, mod_records.h). A target folder that is a link
// fails with "Failed to create directory {}: {}".
Status move_profile_mods(const std::string& from_profile_id, const std::string& to_profile_id);
// Removes folders of `profiles` named "temp-..." that profiles.json does not list; removes
// nothing when profiles.json cannot be read.
uint32_t clean_temp_profiles();
Result<CopySettingsResult> copy_minecraft_settings(const std::string& profile_id);

Json to_json(const std::vector<ProfileModFile>& mods);
Json to_json(const CopySettingsResult& r);

}  // namespace corvalith::commands::profiles
