/*
 * Judges whether a folder looks like a Minecraft installation, and wipes the launcher's own data
 * on request. The judging half fills a DirectoryValidation step by step, and its record turns that
 * into JSON for the command. The wiping half empties the launcher folder, then removes the game
 * folder, and afterwards has the log reopen its files.
 */
#include "commands/settings/data_clearing.h"

#include <nlohmann/json.hpp>

#include "commands/settings/dir_entries.h"
#include "commands/settings/settings.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "platform/instance.h"
#include "platform/platform.h"

namespace corvalith::commands::settings {

namespace stdfs = std::filesystem;

namespace {

// Follows links, and answers false for a missing or unreadable path instead of throwing.
bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

// Each check that fails returns early with `reason` set and `valid` still false. On success
// `reason` stays empty.
DirectoryValidation validate_minecraft_directory(const std::string& path) {
  DirectoryValidation v;
  v.path = path;
  auto checked = outside_path(path);
  if (!checked) {
    v.reason = checked.error();
    return v;
  }
  // From here on the checked path is used, while `v.path` keeps the text as the caller gave it.
  const stdfs::path p = *checked;
  std::error_code ec;
  auto st = stdfs::status(p, ec);
  if (ec || !stdfs::exists(st)) {
    v.reason = "Directory does not exist";
    return v;
  }
  if (!stdfs::is_directory(st)) {
    v.reason = "Path is not a directory";
    return v;
  }
  v.has_versions = is_dir(p / "versions");
  v.has_libraries = is_dir(p / "libraries");
  v.has_assets = is_dir(p / "assets");
  if (v.has_versions) {
    if (auto it = open_dir(p / "versions")) {
      while (auto entry = next_dir_entry(*it)) {
        if (!is_dir(entry->path())) continue;
        // A version counts only when its folder holds a JSON file of the same name:
        // versions/1.20.1/1.20.1.json counts, versions/1.20.1/other.json does not.
        std::string name = fs::display(entry->path().filename());
        if (metadata_readable(entry->path() / (name + ".json"))) ++v.version_count;
      }
    }
  }
  // One of the three folders is enough, so a `versions` folder with no usable version is valid
  // with a count of 0.
  if (v.has_versions || v.has_libraries || v.has_assets) {
    v.valid = true;
    return v;
  }
  // An installation without those folders still passes if a launcher profile file is there.
  if (metadata_readable(p / "launcher_profiles.json") ||
      metadata_readable(p / "launcher_profiles_microsoft_store.json")) {
    v.valid = true;
    return v;
  }
  v.reason =
      "Directory does not appear to be a valid Minecraft installation. It should contain a "
      "'versions', 'libraries', or 'assets' folder.";
  return v;
}

// The unnamed pointer only selects the overload by type and is never read. The table is built
// once, on the first call.
const rec::Record<DirectoryValidation>& record_of(const DirectoryValidation*) {
  static const rec::Record<DirectoryValidation> r(
      "DirectoryValidation", {
                                 rec::required("valid", &DirectoryValidation::valid),
                                 rec::required("path", &DirectoryValidation::path),
                                 rec::optional("reason", &DirectoryValidation::reason),
                                 rec::required("has_versions", &DirectoryValidation::has_versions),
                                 rec::required("has_libraries", &DirectoryValidation::has_libraries),
                                 rec::required("has_assets", &DirectoryValidation::has_assets),
                                 rec::required("version_count", &DirectoryValidation::version_count),
                             });
  return r;
}

Json to_json(const DirectoryValidation& v) { return rec::write(v); }

namespace {

Status clear_folders() {
  const auto launcher = platform::launcher_data_dir();
  // A launcher folder that cannot be listed is passed over without an error, and the game folder
  // is still handled.
  if (auto it = open_dir(launcher)) {
    while (auto entry = next_dir_entry(*it)) {
      // The running program's own hold on the folder stays (platform/instance.h): without it
      // a second program could start on the emptied folder beside this one.
      const auto name = entry->path().filename().string();
      if (name == platform::kInstanceLockName || name == platform::kInstanceSocketName) continue;
      // A link (to a folder or not) goes as a link: what it points to is not ours.
      if (auto st = fs::remove_all_no_follow(entry->path()); !st)
        return fail("Failed to remove {}: {}", fs::display(entry->path().filename()), st.error());
    }
  }
  const auto game = platform::game_data_dir();
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed. A missing game folder is no error.
  if (stdfs::exists(stdfs::symlink_status(game, ec))) {
    if (auto st = fs::remove_all_no_follow(game); !st) return fail("Failed to remove game directory: {}", st.error());
  }
  return {};
}

}  // namespace

Status clear_data_directory() {
  log::warn(kLogTarget, "Clearing data directory!");
  // The result is held back, not returned at once, so that the log files are reopened after a
  // failed clearing too; part of the folder may be gone by then.
  auto cleared = clear_folders();
  // The log file was in the launcher folder: write on into a new one, not the deleted one.
  log::reopen_files();
  return cleared;
}

}  // namespace corvalith::commands::settings
