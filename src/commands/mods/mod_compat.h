// What Modrinth says about mods before they are installed: the compatibility summary of every
// preset mod (served from the Modrinth cache for an hour), the dependencies of the version that
// fits a game version and loader, and whether any Fabric version exists for a game version.
// Blocking; each runs as a task; requests of one call go one after the other.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mods/modrinth.h"
#include "commands/mods/modrinth_cache.h"
#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct ModDependencyInfo {
  std::string slug;
  std::string name;
  bool is_required = false;
  bool is_already_installed = false;
};

Json to_json(const std::vector<ModDependencyInfo>& list);
// An object: the slug, then the summary.
Json to_json(const std::map<std::string, ModCompatibility>& summaries);

// The summary of a project: its description cut to 100 Unicode scalar values,
// `supports_fabric` when its loaders hold exactly "fabric".
ModCompatibility compatibility_of(const ModrinthProject& project);

// Per distinct preset slug: the cached summary, else Modrinth's project (fetched with retries
// and cached). Mods that fail are left out; "Failed to fetch mod data from Modrinth. Please
// check your internet connection." when every one failed.
Result<std::map<std::string, ModCompatibility>> get_mod_compatibility();

// The required and optional dependencies of the version of `slug` that fits, each marked as
// recorded or present in the profile. "No compatible version found for {}", or the look-up's
// error when Modrinth could not be asked.
Result<std::vector<ModDependencyInfo>> get_mod_dependencies(const std::string& slug,
                                                            const std::string& minecraft_version,
                                                            const std::string& profile_id,
                                                            const std::optional<std::string>& mod_loader);

// Whether Modrinth lists any Fabric version of the mod for the game version. Errors when the
// question could not be answered: "Failed to check mod support: {}".
Result<bool> check_mod_version_support(const std::string& slug, const std::string& minecraft_version);

}  // namespace corvalith::commands::mods
