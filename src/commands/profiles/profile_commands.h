// The seven profile commands: list, select, create, update, delete, and the game folder path.
// Each is a whole load, change and save of profiles.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/profiles/profiles.h"
#include "core/result.h"

namespace corvalith::commands::profiles {

// Trims Unicode white space, then: empty, more than 50 characters, outside [a-zA-Z0-9_.-],
// ending in "..", or made only of periods (its folder would be `profiles` itself).
Result<std::string> validate_profile_name(std::string_view raw);

struct NewProfile {
  std::string name, account_id, version;
  std::optional<std::string> java_path, mod_loader, mod_preset;
  std::optional<uint32_t> memory;
};

struct ProfileChanges {
  std::optional<std::string> name, account_id, version, java_path, mod_loader, mod_preset;
  std::optional<uint32_t> memory;
};

std::vector<Profile> get_profiles();
std::optional<Profile> get_selected_profile();
Status set_selected_profile(const std::string& id);
// `now` is the creation time (injectable for tests).
Result<Profile> create_profile(const NewProfile& p, time::DateTime now);
Result<Profile> update_profile(const std::string& id, const ProfileChanges& c);
Status delete_profile(const std::string& id);

}  // namespace corvalith::commands::profiles
