// The mod-loader installations as the rest of the launcher runs them: the install commands
// with progress events, and the launch's silent repair of a missing loader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::loaders {

// Binds install_*, get_*_version and is_*_installed for Fabric, Forge and NeoForge.
void bind(lib::Registry& r);

// Whether an installation reports its progress on `mod-install-progress` or runs silently.
enum class Progress { Emit, Silent };

// Each installs the loader for a game version into the game data folder and answers the id of
// the version folder that can be launched.
Result<std::string> install_fabric_loader(const std::string& minecraft_version, Progress progress);
Result<std::string> install_forge_loader(const std::string& minecraft_version, Progress progress);
Result<std::string> install_neoforge_loader(const std::string& minecraft_version, Progress progress);

// The Java major version a NeoForge game of this version needs: 25 or 21.
uint32_t neoforge_java_major(std::string_view minecraft_version);

}  // namespace corvalith::commands::loaders
