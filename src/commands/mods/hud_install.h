// The HUD mod in game profiles: the sync of every supported HUD version into every profile
// that can run it, the installation into one profile, and that same installation as a step of
// a preset's installation. Built on hud.h (builds, published digests, the verified cache).
//
// A profile gets a HUD JAR only once its copy has passed the published MD5: the copy is made
// beside the profile's JAR under a name of its own, checked, and only then are the older JARs
// of that HUD version removed and the copy renamed into place. A profile whose copy fails
// keeps what it had.
//
// The builds for game versions are Fabric mods: the sync gives them to Fabric profiles with
// Fabric API only, and 1.8.9-forge to Forge profiles of 1.8.9 only; a skipped profile is
// logged with the reason.
//
// Blocking; each command runs as one task. Only the cache claim of hud.h is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::commands::mods {

struct HudVersionSyncResult {
  std::string version;
  bool updated = false;                       // this sync downloaded a new, verified JAR
  std::vector<std::string> profiles_updated;  // in the order of profiles.json
  std::optional<std::string> error;           // what ended this version's sync
};

struct HudSyncResult {
  std::vector<HudVersionSyncResult> results;  // one per HUD version, table order
  uint64_t total_profiles_updated = 0;
};

Json to_json(const HudSyncResult& r);

// Whether the profile's mods folder holds a ".jar" whose name contains "fabric-api" or
// "fabric_api" (case significant). False for a bad id or a missing folder.
bool profile_has_fabric_api(std::string_view profile_id);

// Puts the cached JAR into the profile's mods folder under its usual name, once the copy's MD5
// is `md5`, removing that HUD version's older JARs (the JAR of 1.21.11 is not one of 1.21.1).
// The cache and the mods folder are used through their handles: a `mods` or `hud-cache` that
// is a link is left alone. Errors: a bad id, "Failed to create profile mods directory: {}"
// (a `mods` that is a link), "Failed to copy HUD mod to profile: {}" (a `hud-cache` that is one).
Status copy_hud_mod_to_profile(std::string_view profile_id, std::string_view hud_version, const std::string& md5);

// The published digest, the cache brought up to it, the copy into the profile. Errors of each
// step unchanged.
Status install_hud_into_profile(const net::HttpClient& client, std::string_view profile_id,
                                std::string_view hud_version);

// `install_hud_mod`: the HUD version chosen for the game version and loader (or the reason
// there is none), a client of its own, then install_hud_into_profile.
Status install_hud_mod(const std::string& profile_id, const std::string& minecraft_version,
                       const std::optional<std::string>& mod_loader);

// `sync_hud_mods`. Fails only when the client cannot be built.
Result<HudSyncResult> sync_hud_mods();

}  // namespace corvalith::commands::mods
