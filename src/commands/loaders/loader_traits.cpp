/*
 * Keeps the differences between the loaders in one constant table, so that launching, installing
 * and searching can ask a row instead of testing loader names. find_loader picks a row by key, and
 * the other functions either use such a row or scan the table for one that recognises a version
 * id. Fields a row leaves out keep their defaults, so optional functions such as names_version
 * must be tested before they are called.
 */
#include "commands/loaders/loader_traits.h"

#include <algorithm>

#include "commands/java/runtimes.h"
#include "commands/loaders/fabric.h"
#include "commands/loaders/forge.h"
#include "commands/loaders/neoforge.h"
#include "core/fs.h"
#include "core/log.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

// The installed-loader look-up is a step of the launch and logs as one.
constexpr std::string_view kLaunchTarget = "corvalith_lib::commands::launcher";

// The empty first member means that this Java choice carries no note, unlike the NeoForge one. For
// other game versions no choice is returned.
std::optional<OwnJava> forge_java(const std::string& minecraft_version) {
  if (minecraft_version != kForgeMinecraftVersion) return std::nullopt;
  return OwnJava{{},
                 java::get_bundled_java_8_path,
                 "Using bundled Java 8 for Forge 1.8.9: {}",
                 "Bundled Java 8 not yet downloaded, falling back to normal resolution",
                 "Auto-detected Java for Forge 1.8.9 (fallback)"};
}

std::optional<OwnJava> neoforge_java(const std::string& minecraft_version) {
  const uint32_t major = neoforge_java_major(minecraft_version);
  std::string note = fmt::format("NeoForge {} requires Java {}", minecraft_version, major);
  // Two bundled JDKs cover all majors: a required 21 gets JDK 21, and 25 is already beyond the
  // limit and gets JDK 27.
  if (major <= 24) {
    return OwnJava{std::move(note), java::get_bundled_neoforge_jdk21_path, "Using bundled JDK 21 for NeoForge: {}",
                   "Bundled JDK 21 not yet downloaded, falling back to normal resolution",
                   "Auto-detected Java for NeoForge 1.21.x (fallback)"};
  }
  return OwnJava{std::move(note), java::get_bundled_neoforge_jdk_path, "Using bundled JDK 27 for NeoForge: {}",
                 "Bundled JDK 27 not yet downloaded, falling back to normal resolution",
                 "Auto-detected Java for NeoForge (fallback)"};
}

// NeoForge's own module list needs the elliptic-curve provider the game no longer asks for.
constexpr std::string_view kNeoForgeModules[] = {"jdk.crypto.ec"};

// A new loader needs a row here. names_version recognises a loader by the launched id alone, and
// client_jar and base_version take effect through the functions below. Forge has no names_version,
// so its base version is found through the profile's mod loader.
const LoaderTraits kTable[] = {
    {.key = kVanilla, .display = "Vanilla"},
    {.key = kFabric,
     .display = "Fabric",
     .installed_as = fabric_installed_as,
     .install = install_fabric_loader,
     .find_operation = "findFabricVersion",
     .remediation = "install_fabric_silent",
     .names_version = [](std::string_view id) { return id.starts_with(kFabricVersionPrefix); },
     .base_version = BaseVersion::DocumentParent,
     .search_category = "categories:fabric",
     .hud = HudSupport::WithFabricApi},
    {.key = kForge,
     .display = "Forge",
     .installed_as = forge_installed_as,
     .install = install_forge_loader,
     .find_operation = "findForgeVersion",
     .remediation = "install_forge_silent",
     .launch_java = forge_java,
     .base_version = BaseVersion::GameVersion,
     .search_category = "categories:forge",
     .hud = HudSupport::Builds},
    {.key = kNeoForge,
     .display = "NeoForge",
     .installed_as = neoforge_installed_as,
     .install = install_neoforge_loader,
     .find_operation = "findNeoForgeVersion",
     .remediation = "install_neoforge_silent",
     .launch_java = neoforge_java,
     .names_version = [](std::string_view id) { return id.find(kNeoForge) != std::string_view::npos; },
     .base_version = BaseVersion::GameVersion,
     .client_jar = false,
     .jvm_modules = kNeoForgeModules,
     .search_category = "categories:neoforge",
     .hud = HudSupport::Refused},
};

}  // namespace

std::span<const LoaderTraits> loader_table() { return kTable; }

// Keys are compared exactly, including case, and an unknown one gives null. The row belongs to the
// constant table, so the pointer stays valid and is not the caller's to free.
const LoaderTraits* find_loader(std::string_view key) {
  for (const auto& row : kTable)
    if (row.key == key) return &row;
  return nullptr;
}

const LoaderTraits* find_loader(const std::optional<std::string>& key) {
  return key ? find_loader(std::string_view(*key)) : nullptr;
}

// Only an absent loader becomes Fabric; a text that is present passes through unchanged, even if
// the table has no such key.
std::string modrinth_loader(const std::optional<std::string>& loader) { return loader.value_or(std::string(kFabric)); }

std::string_view search_category(std::string_view loader) {
  const LoaderTraits* row = find_loader(loader);
  // A key without a row falls back to Fabric's category. The dereference relies on the Fabric row
  // being in the table.
  return (row ? row : find_loader(kFabric))->search_category;
}

// Returns the first folder in listing order whose name suits the loader and which holds its
// version JSON. The row must have installed_as set, which the Vanilla row has not.
Result<std::string> find_installed(const LoaderTraits& loader, const stdfs::path& game_data_dir,
                                   const std::string& mc) {
  const auto versions = game_data_dir / "versions";
  log::info(kLaunchTarget, "Looking for {} version for Minecraft {} in {}", loader.display, mc, fs::display(versions));
  // Built once, because an unreadable folder and a search without a match give the caller the same
  // answer; only the log tells them apart.
  const auto missing = fail("{} for Minecraft {} is missing from local versions directory", loader.display, mc);
  std::error_code ec;
  stdfs::directory_iterator it(versions, ec);
  if (ec) {
    log::error(kLaunchTarget, "Failed to read versions directory {}: {}", fs::display(versions), fs::os_error(ec));
    return missing;
  }
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = fs::display(it->path().filename());
    if (!loader.installed_as(name, mc)) continue;
    std::error_code e2;
    // The file name is built from the real folder name and not from `name`, in which invalid UTF-8
    // has been replaced and which might not exist on disk. The separate error code leaves the
    // iterator's own untouched, so one entry that cannot be examined is merely skipped.
    if (!stdfs::exists(it->path() / (it->path().filename().string() + ".json"), e2)) continue;
    log::info(kLaunchTarget, "Found {} version: {}", loader.display, name);
    return name;
  }
  return missing;
}

LaunchRule launch_rule(std::string_view launched_id, const std::optional<std::string>& mod_loader) {
  LaunchRule rule;
  // The client jar is decided by the launched id, so an id that names NeoForge drops it even when
  // the profile gives no mod loader. The extra modules depend on the profile's mod loader instead.
  for (const auto& row : kTable)
    if (!row.client_jar && row.names_version && row.names_version(launched_id)) rule.client_jar = false;
  if (const LoaderTraits* row = find_loader(mod_loader))
    rule.jvm_modules.assign(row->jvm_modules.begin(), row->jvm_modules.end());
  return rule;
}

std::string base_minecraft_version(const std::string& launched_id, const std::string& version,
                                   const std::optional<std::string>& mod_loader,
                                   const std::optional<std::string>& parent) {
  // The launched id is tried before the mod loader. A Fabric id with parent "1.20.1" gives
  // "1.20.1", and `version` if the parent is absent or empty.
  for (const auto& row : kTable) {
    if (row.base_version == BaseVersion::DocumentParent && row.names_version && row.names_version(launched_id))
      return parent && !parent->empty() ? *parent : version;
  }
  // Forge and NeoForge profiles answer `version`, so "1.8.9-forge1.8.9-11.15.1.2318-1.8.9" with
  // version "1.8.9" gives "1.8.9". In the remaining cases the launched id is itself taken as the
  // game version.
  if (const LoaderTraits* row = find_loader(mod_loader); row && row->base_version == BaseVersion::GameVersion)
    return version;
  return launched_id;
}

}  // namespace corvalith::commands::loaders
