// The skin-loader mod's configuration: `CustomSkinLoader/CustomSkinLoader.json` in each
// profile's game folder, and its JAR in the profile's mods folder (disabled by the suffix
// ".disabled"), kept in step with the setting `skinsEnabled`. With skins on the maker's
// texture server comes first in the load list; with skins off the game's own profile does and
// the JAR is disabled.
//
// Every configuration write replaces the whole file atomically with the fixed record of its
// mode. Renaming the JAR never silently replaces a file of the other name: when both names
// exist, the newer file is kept under the wanted name and the older one removed (logged).
// Profile ids become paths only through the safe-path helper.
//
// Links. Every write, rename and delete goes through folders opened below the game data folder
// without following a link (core/folder.h). A profile folder, a `CustomSkinLoader` folder or a
// `mods` folder that is a link is left alone: the write fails with its usual error and the
// system's text ("Too many levels of symbolic links"), which the commands log per profile, and
// clearing passes such a `CustomSkinLoader` over as no folder.
//
// Locking. One process-wide mutex (the skin-loader mutex, skin_loader.cpp) orders the
// commands, the start-up refresh and the preset installation's step, each of which reads the
// setting and then writes profiles: so a refresh that started with the old setting can never
// write after a command that changed it. The two operations below take no lock themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/folder.h"
#include "core/result.h"

namespace corvalith::commands::mods {

// "full" (skins on) or "mojang-only".
std::string_view csl_mode_label(bool skins_enabled);

// The configuration text of a mode: pretty-printed, two spaces, keys in ascending byte order,
// no line break at the end.
std::string csl_config_text(bool skins_enabled);

// Writes the profile's configuration file, creating its folder (and any missing folder above it
// below the game data folder). Errors: a bad id,
// "Failed to create CustomSkinLoader config directory: {}", "Failed to serialize
// CustomSkinLoader config: {}", "Failed to write CustomSkinLoader config: {}".
Status write_csl_config(std::string_view profile_id, bool skins_enabled);

// Enables or disables the first skin-loader JAR (a name holding "customskinloader", any case)
// of the profile's mods folder; true when a file changed. Errors: a bad id, "Failed to read
// mods directory: {}", "Failed to enable CustomSkinLoader mod: {}", "Failed to disable
// CustomSkinLoader mod: {}".
Result<bool> set_csl_mod_enabled(std::string_view profile_id, bool enable);

// Renames `from` to `to` in `dir` without replacing a file by accident: when `to` exists
// too, the newer of the two ends up as `to` and the older one is removed, and the log says
// which was kept. The error is the system's text.
Status rename_keeping_newer(const fs::Folder& dir, std::string_view from, std::string_view to,
                            std::string_view profile_id);

// Held while a caller reads the setting and writes a profile's skin-loader files.
[[nodiscard]] std::unique_lock<std::mutex> hold_skin_loader_files();

// `set_skins_enabled`: saves the setting, then for every entry of the profiles folder clears
// the mod's caches and configuration, toggles the JAR and writes the configuration. Fails only
// when the setting cannot be saved or the profiles folder cannot be listed.
Status set_skins_enabled(bool enabled);

// `clear_skin_loader_cache`: for every profile that has a skin-loader folder, removes the
// caches and the configuration and writes it afresh; answers the number of such profiles.
Result<uint32_t> clear_skin_loader_cache();

// The start-up job: writes every profile's configuration for the saved setting; logs only.
void startup_csl_refresh();
// Runs it on a plain thread of its own that nobody waits for.
void start_startup_csl_refresh();

}  // namespace corvalith::commands::mods
