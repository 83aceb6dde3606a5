// What each mod loader is to the rest of the launcher, in one table: the profile's name for
// it, the name its texts use, how the launch finds, repairs and starts it, and what the mod
// search and the HUD sync make of it. Every decision that depends on the loader reads a row;
// a new loader is its installer, a row here, its command rows and its texts.
//
// The commands above (launcher, mods) read the rows; the game's command line
// (minecraft/launch) takes the values a row gives as parameters and never sees the table.
// The table is constant and nothing here keeps state: safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/loaders/loaders.h"
#include "commands/profiles/profiles.h"
#include "core/result.h"

namespace corvalith::commands::loaders {

// The keys: a profile's `modLoader` texts, compared exactly (case included). Modrinth names
// the loaders the same way.
inline constexpr std::string_view kVanilla = profiles::kNoModLoader;
inline constexpr std::string_view kFabric = "fabric";
inline constexpr std::string_view kForge = "forge";
inline constexpr std::string_view kNeoForge = "neoforge";

// The game version a launch builds on (its natives, its client JAR, its JVM options).
enum class BaseVersion {
  Launched,        // the launched version id itself
  DocumentParent,  // for a launched id the row names: its document's `inheritsFrom`, else the
                   // profile's game version (a loader version may hold dashes: ids are never split)
  GameVersion,     // for a profile with this loader: the profile's game version
};

// The launcher's own Java runtime that a launch takes, with the lines that say so.
struct OwnJava {
  std::string note;                      // logged first when not empty
  std::optional<std::string> (*path)();  // the runtime's java, none while it is not downloaded
  std::string_view found;                // "...: {}" with the path
  std::string_view not_found;            // logged before the automatic lookup runs instead
  std::string_view fallback;             // "{}: <path>" after that lookup
};

// What the HUD sync makes of a profile with this loader.
enum class HudSupport {
  None,           // "not Fabric or Forge": no build is for it
  Refused,        // "{display} (no HUD support)"
  WithFabricApi,  // its builds, once the profile holds the Fabric API
  Builds,         // its builds; the profile's eligible line names the loader first
};

struct LoaderTraits {
  std::string_view key;
  std::string_view display;  // the name in log lines and error texts: "Fabric"

  // Whether a version folder's name is this loader's build for a game version; the launch
  // takes the first such folder that holds its document. Null for no loader: nothing to
  // find, nothing to repair.
  bool (*installed_as)(std::string_view folder, std::string_view minecraft_version) = nullptr;
  // The installation (loaders.h) that repairs a missing loader before a launch, silently,
  // and the operation and `auto_remediation` of the report when that repair fails.
  Result<std::string> (*install)(const std::string& minecraft_version, Progress progress) = nullptr;
  std::string_view find_operation, remediation;

  // The Java of a launch whose Java is "auto": none where the automatic lookup serves.
  std::optional<OwnJava> (*launch_java)(const std::string& minecraft_version) = nullptr;

  // The command line. Two rules look at the launched version id rather than the profile's
  // loader, since a profile may launch any installed id: `names_version` says whether an id is
  // of this loader's making; such an id builds on its parent when `base_version` is
  // DocumentParent, and has no client JAR on its class path when `client_jar` is false (the
  // loader's document brings the game).
  bool (*names_version)(std::string_view version_id) = nullptr;
  BaseVersion base_version = BaseVersion::Launched;
  bool client_jar = true;
  std::span<const std::string_view> jvm_modules;  // "--add-modules" each, from 1.17 on

  std::string_view search_category;  // Modrinth's facet ("categories:fabric"); empty: none
  HudSupport hud = HudSupport::None;
};

// Every row, no loader ("vanilla") first.
std::span<const LoaderTraits> loader_table();

// The row of a profile's loader; none when no loader is given or no row has that key.
const LoaderTraits* find_loader(std::string_view key);
const LoaderTraits* find_loader(const std::optional<std::string>& key);
inline const LoaderTraits* find_loader(const char* key) { return find_loader(std::string_view(key)); }

// The loader a Modrinth query names: the profile's as it stands, Fabric when none is given.
std::string modrinth_loader(const std::optional<std::string>& loader);
// The category facet of a search for a loader: its row's; a text no row has searches as Fabric.
std::string_view search_category(std::string_view loader);

// The installed loader for a game version: the first folder of game_data_dir/versions, in
// listing order, that the row names (installed_as) and that holds <name>.json; else
// "<Display> for Minecraft {} is missing from local versions directory". Logged under the
// launcher's target. `loader` must have a finder.
Result<std::string> find_installed(const LoaderTraits& loader, const std::filesystem::path& game_data_dir,
                                   const std::string& minecraft_version);

// The loader's part of a command line for a launched version id and the profile's loader.
struct LaunchRule {
  bool client_jar = true;
  std::vector<std::string> jvm_modules;
};
LaunchRule launch_rule(std::string_view launched_id, const std::optional<std::string>& mod_loader);

// The vanilla version a launch builds on (BaseVersion): `launched_id` when no rule applies.
std::string base_minecraft_version(const std::string& launched_id, const std::string& version,
                                   const std::optional<std::string>& mod_loader,
                                   const std::optional<std::string>& parent);

}  // namespace corvalith::commands::loaders
