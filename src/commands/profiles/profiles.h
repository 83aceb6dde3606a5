// Game profiles and their file `profiles.json` in the launcher folder. This module is the
// only writer of the file; other subsystems read it through load_profiles or the narrow view
// (profile_view.h). No lock guards it: the commands that change it run one at a time on the
// main thread, and writes are atomic renames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "core/time.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::profiles {

// Binds the profile commands: the list and the selection, create, update and delete, the
// profile's folder and mods (get_profile_game_dir, get_profile_mods, move_profile_mods),
// clean_temp_profiles and copy_minecraft_settings.
void bind(lib::Registry& r);

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::profiles";

// The `modLoader` of a profile made without one: the profile's word for no mod loader. The
// loaders' table (commands/loaders/loader_traits.h) names the others.
inline constexpr std::string_view kNoModLoader = "vanilla";

// Field order is the key order of the file and of command results.
struct Profile {
  std::string id;          // the trimmed name; names the profile game folder
  std::string name;        // equal to id after every create and rename
  std::string account_id;  // empty: play with the launcher's active account
  std::string version;
  std::string java_path;  // "auto" or a Java executable
  uint32_t memory = 0;    // MiB
  time::DateTime created_at{};
  std::optional<std::string> mod_loader;  // kNoModLoader or a loader table key
  std::optional<std::string> mod_preset;  // preset id or "none"

  bool operator==(const Profile&) const = default;
};

struct ProfilesData {
  std::vector<Profile> profiles;  // creation order
  std::optional<std::string> selected_profile;

  bool operator==(const ProfilesData&) const = default;
};

// Strict readers: a key given twice, a missing required key or a wrong type fails the whole
// record; unknown keys are skipped.
Result<ProfilesData> parse_profiles_data(std::string_view text);

// All keys, absent optionals as null, createdAt as RFC 3339 UTC text.
Json profile_to_json(const Profile& p);
Json profiles_to_json(const ProfilesData& d);
// The file's exact bytes: two-space indent, no final line break.
std::string render_profiles_file(const ProfilesData& d);

// The launcher folder joined with "profiles.json"; creates the folder first, ignoring failure.
std::filesystem::path profiles_path();

// Never fails and never blocks: a missing file is created empty; an unreadable or unparsable
// one answers an empty list and stays as it is (until a save moves it aside; anything but a
// regular file is kept aside at once: see core/launcher_file.h).
ProfilesData load_profiles();
// Like load_profiles, but tells an unusable file apart: nullopt when the file exists and
// cannot be read or parsed (the caller then knows nothing of the listed profiles).
std::optional<ProfilesData> load_profiles_if_readable();

// "Failed to serialize profiles: {}" or "Failed to write profiles: {}".
Status save_profiles(const ProfilesData& d);

// ---- profile game folders ----

// The folder `profiles` of the game data folder, holding every profile's game folder.
std::filesystem::path profiles_root();
// profiles_root() / id, or "Invalid profile id '{}': {}" when the id is not one plain name
// (empty, ".", "..", a separator, NUL). Creates nothing.
Result<std::filesystem::path> profile_game_dir(std::string_view id);

}  // namespace corvalith::commands::profiles
