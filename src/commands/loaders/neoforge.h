// NeoForge: four game versions, each pinned to one build. The installer JAR is fetched,
// checked against the digest the NeoForge Maven publishes beside it, and run on the launcher's
// own JDK (or `java`) into a private temporary folder; its version JSON is adjusted and
// written under the launcher's version id, the vanilla parents are fetched, and the libraries
// it downloaded are copied into the game data folder. install_neoforge_loader and
// neoforge_java_major live in loaders.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::loaders {

// "21.1.233" for "1.21.1" and so on, else "NeoForge is not supported for Minecraft {}".
Result<std::string> neoforge_version_for(const std::string& minecraft_version);
// "{minecraft}-neoforge{neoforge}".
Result<std::string> get_neoforge_version(const std::string& minecraft_version);
// The version JSON and the universal JAR are both present.
Result<bool> is_neoforge_installed(const std::string& minecraft_version);
// A NeoForge version folder for the game version: "<version>-neoforge...".
bool neoforge_installed_as(std::string_view folder, std::string_view minecraft_version);

// The installer's own Java: the launcher's NeoForge JDK for the version, else "java".
std::string neoforge_installer_java(const std::string& minecraft_version);

// How long the installer may run before it is ended (tests shorten it).
std::chrono::milliseconds neoforge_installer_limit();
void set_neoforge_installer_limit(std::chrono::milliseconds limit);

// The generated document made the launcher's: `id` set, the value after "--fml.mcVersion" in
// `arguments.game` set to the game version. Fails for a document that is not an object.
Status adjust_neoforge_document(Value& document, const std::string& id, const std::string& minecraft_version);

// Copies files of `from` that `to` lacks, recursively; existing files are kept, and symbolic
// links are not copied. The first error ends the copy.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvalith::commands::loaders
