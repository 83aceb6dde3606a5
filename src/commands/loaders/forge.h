// Forge: the one supported build for 1.8.9. The installer JAR is fetched, checked against the
// digest the Forge Maven publishes beside it and read in memory (never run, never stored); its
// install profile becomes a version folder and its libraries are fetched by the download
// manager. install_forge_loader lives in loaders.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::loaders {

inline constexpr std::string_view kForgeMinecraftVersion = "1.8.9";
inline constexpr std::string_view kForgeVersion = "1.8.9-11.15.1.2318-1.8.9";
inline constexpr std::string_view kForgeVersionId = "1.8.9-forge1.8.9-11.15.1.2318-1.8.9";
inline constexpr std::string_view kForgeInstallerPath =
    "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9-installer.jar";

// The version id for "1.8.9", else "Forge is not supported for Minecraft {}".
Result<std::string> get_forge_version(const std::string& minecraft_version);

// Whether the first "<version>-forge*" folder of the game data folder holds its version JSON.
bool is_forge_installed(const std::string& minecraft_version);
// A Forge version folder for the game version: "<version>-forge...".
bool forge_installed_as(std::string_view folder, std::string_view minecraft_version);

// One library of an install profile's `versionInfo`: the download address and the path under
// the libraries folder, or none when the entry is skipped (no text name, a "disallow" rule,
// fewer than three coordinate parts).
struct ForgeLibrary {
  std::string name;
  std::string url;
  std::string path;  // relative, "/"-separated
  std::optional<std::string> sha1;
};
std::optional<ForgeLibrary> forge_library(const Value& library, std::string_view default_base);

}  // namespace corvalith::commands::loaders
