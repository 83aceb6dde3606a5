// Looking at a whole game folder, and resetting the launcher's data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::settings {

struct DirectoryValidation {
  bool valid = false;
  std::string path;
  std::optional<std::string> reason;
  bool has_versions = false;
  bool has_libraries = false;
  bool has_assets = false;
  uint32_t version_count = 0;
};
const rec::Record<DirectoryValidation>& record_of(const DirectoryValidation*);

// Looks only; creates and logs nothing; never fails.
DirectoryValidation validate_minecraft_directory(const std::string& path);
Json to_json(const DirectoryValidation& v);

// Empties the launcher folder and removes the game data folder. Symbolic links are removed as
// links, never followed. Stops at the first entry that cannot be removed.
Status clear_data_directory();

}  // namespace corvalith::commands::settings
