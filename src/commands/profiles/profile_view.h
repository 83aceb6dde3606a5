// The narrow reading of `profiles.json` for the mod subsystems: of each profile only its id,
// game version and mod loader. Nothing writes these records; the file is always written as
// ProfilesData (profiles.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::commands::profiles {

struct ProfileData {
  std::string id;
  std::string version;
  std::optional<std::string> mod_loader;  // missing or null: no loader
};

struct ProfilesFile {
  std::vector<ProfileData> profiles;  // file order
};

// `profiles` is required here. A missing required key, a duplicate key, a null required value
// or a wrong type fails the whole reading with the reader's message; other keys are skipped.
Result<ProfilesFile> parse_profiles_file(std::string_view text);

}  // namespace corvalith::commands::profiles
