/*
 * Answers what is installed by looking at folder names, version files and profiles.json, and keeps
 * no state between calls. The look-ups for Fabric and its API jar both walk list_names and judge
 * entries by name. Problems with the file system end in an empty or negative answer, and the
 * profile loader also logs the reason.
 */
#include "commands/loaders/loader_state.h"

#include "commands/loaders/fabric.h"
#include "commands/loaders/loader_support.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "platform/platform.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

}  // namespace

// The error_code forms of the iterator's constructor and increment are used so that a missing or
// unreadable folder gives an empty list and not an exception.
std::vector<std::string> list_names(const stdfs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(fs::display(it->path().filename()));
  }
  return names;
}

bool is_fabric_installed(const std::string& minecraft_version) {
  const stdfs::path versions = platform::game_data_dir() / "versions";
  for (const std::string& name : list_names(versions)) {
    // A matching name is not enough, because a folder can exist without its version JSON. The
    // search then goes on to the next match.
    if (!fabric_installed_as(name, minecraft_version)) continue;
    std::error_code ec;
    if (stdfs::exists(versions / name / (name + ".json"), ec)) return true;
  }
  return false;
}

std::vector<profiles::ProfileData> load_profiles_file() {
  const stdfs::path path = platform::launcher_data_dir() / "profiles.json";
  log::info(kLogTarget, "[HUD Debug] Looking for profiles at: {}", fs::display(path));
  std::error_code ec;
  // exists() with an error code answers false when the path cannot be examined, so that case is
  // logged as a missing file too.
  const bool present = stdfs::exists(path, ec);
  log::info(kLogTarget, "[HUD Debug] Profiles file exists: {}", present);
  if (!present) {
    log::warn(kLogTarget, "[HUD Debug] profiles.json not found!");
    return {};
  }
  auto text = fs::read_file(path);
  if (!text) {
    log::error(kLogTarget, "[HUD Debug] Failed to read profiles.json: {}", text.error());
    return {};
  }
  log::debug(kLogTarget, "[HUD Debug] Profiles file content length: {} bytes", text->size());
  auto file = profiles::parse_profiles_file(*text);
  if (!file) {
    log::error(kLogTarget, "[HUD Debug] Failed to parse profiles.json: {}", file.error());
    return {};
  }
  log::info(kLogTarget, "[HUD Debug] Loaded {} profiles", file->profiles.size());
  for (const auto& p : file->profiles)
    log::info(kLogTarget, "[HUD Debug] Profile: id={}, version={}, loader={}", p.id, p.version,
              debug_optional(p.mod_loader));
  // The move is written out because `profiles` is a member of the result object and would
  // otherwise be copied on return.
  return std::move(file->profiles);
}

std::optional<std::string> installed_fabric_api_version(const std::string& profile_id) {
  // The profile id becomes a folder name, so child_path has to accept it first. A refused id reads
  // as no Fabric API.
  auto profile_dir = child_path(platform::game_data_dir() / "profiles", profile_id);
  if (!profile_dir) return std::nullopt;
  for (const std::string& name : list_names(*profile_dir / "mods")) {
    if (!name.starts_with("fabric-api") || !name.ends_with(".jar")) continue;
    constexpr std::string_view kPrefix = "fabric-api-";
    if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + 4) return std::nullopt;
    // Cuts off the prefix and the four characters of ".jar", then keeps what stands before the
    // next dash: "fabric-api-0.92.2-1.20.1.jar" gives "0.92.2-1.20.1" and then "0.92.2".
    std::string_view middle = std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
    std::string_view version = middle.substr(0, middle.find('-'));
    if (version.empty()) return std::nullopt;
    // A version must start with a digit. "fabric-api-base-0.4.jar" yields "base", so the loop
    // moves on to the next jar.
    if (version.front() >= '0' && version.front() <= '9') return std::string(version);
  }
  return std::nullopt;
}

}  // namespace corvalith::commands::loaders
