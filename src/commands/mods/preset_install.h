// `install_mod_preset`: one mod preset (presets.h) into a profile's mods folder. Each mod's
// version for the game version and loader comes from the Modrinth cache or Modrinth; its main
// file is put in place unless an intact copy (one that passes its published digest) is there
// already, also under the name followed by ".disabled"; required dependencies are pulled in
// round by round, four levels below the preset at most. Then the HUD mod for the game version
// and loader, and the skin-loader configuration when that mod is among the installed ones.
// Progress goes out on `mod-install-progress`, ending at 95, 96, 98 and 100.
//
// Nothing is recorded in `mods.json`. An error ends the call without undoing what it placed;
// the error text then names the mods this call had downloaded.
//
// Blocking; runs as a task. Shares the Modrinth cache (its copy is stored back at the end and
// before every error after the copy was taken), the in-flight set of the mod file download
// and the skin-loader mutex with other tasks.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct SkippedMod {
  std::string name;  // the slug (a project id for a dependency that could not be looked up)
  std::string reason;
};

struct PresetInstallResult {
  std::vector<std::string> installed;  // slugs in the order recorded, and "corvalith-hud"
  std::vector<SkippedMod> skipped;     // in the order met
};

Json to_json(const PresetInstallResult& r);

// Skip reasons: "Not available for Minecraft {}"; "No files published for Minecraft {}" (a
// version without files); "Required dependency not installed: nested more than 4 levels
// below the preset"; "Required dependency could not be looked up: {}".
// Errors: a bad profile id, "Failed to create profile mods directory: {}", "Preset {} not
// found", "Failed to create HTTP client: {}", and the fetch, file-name and download failures,
// which name the mods placed so far.
Result<PresetInstallResult> install_mod_preset(const std::string& profile_id, const std::string& preset_id,
                                               const std::string& minecraft_version, const std::string& mod_loader);

}  // namespace corvalith::commands::mods
