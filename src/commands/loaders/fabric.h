// Fabric: the loader list of the Fabric meta service and the choice of a loader, and the
// installation of a Fabric version folder (the profile document the service generates, its
// libraries, a copy of the vanilla client JAR). install_fabric_loader lives in loaders.h.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::loaders {

// The Fabric meta service's root ("<base>/v2").
std::string fabric_meta_base();

// The first entry whose loader is stable with a text version, else the first entry's version.
// "Invalid Fabric API response format" for a non-list, "No Fabric loader versions found".
// `stable` tells which rule chose it.
struct LoaderChoice {
  std::string version;
  bool stable = false;
};
Result<LoaderChoice> pick_fabric_loader(const Value& list);

// The newest stable loader for a Minecraft version; failed requests are probed, logged and
// reported ("fetchFabricVersions").
Result<std::string> fetch_latest_fabric_loader(const std::string& minecraft_version);

// "fabric-loader-{loader}-{minecraft}".
inline constexpr std::string_view kFabricVersionPrefix = "fabric-loader-";
std::string fabric_version_id(const std::string& loader_version, const std::string& minecraft_version);

// A Fabric version folder for the game version: "fabric-loader-" ... "-<version>".
bool fabric_installed_as(std::string_view folder, std::string_view minecraft_version);

}  // namespace corvalith::commands::loaders
