#include "commands/mods/mod_folders.h"

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <optional>

#include "commands/mods/custom_mods.h"
#include "commands/mods/mod_support.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

namespace {

namespace stdfs = std::filesystem;

bool enabled_mod(std::string_view name) { return name.ends_with(".jar"); }
bool disabled_mod(std::string_view name) { return name.ends_with(".jar.disabled"); }

// The text after the last dot, when that dot is not the first character.
bool jar_extension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jar";
}

// A profile's folder, opened below the game data folder without passing through a link.
Result<fs::Folder> open_profile_folder(std::string_view profile_id) {
  CV_TRY(profile_mods_dir(profile_id));  // refuses an id that is not a plain folder name
  return fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / std::string(profile_id));
}

// The entries a clear or a set-aside takes: files and links (a link itself, never its target).
bool removable(const fs::Folder::Entry& e) { return e.kind == fs::EntryKind::File || e.kind == fs::EntryKind::Link; }

void remove_listed(const fs::Folder& dir, const std::function<bool(const std::string&)>& wanted) {
  for (const auto& e : dir.list()) {
    if (!removable(e) || !wanted(e.name)) continue;
    if (auto st = dir.remove(e.name); !st)
      log::warn(kLogTarget, "Failed to remove {}: {}", fs::display(dir.path() / e.name), st.error());
  }
}

// "mods-replaced-20261216T061600Z" beside the mods folder, "-1", "-2"... when taken.
Result<std::string> new_aside_folder(const fs::Folder& profile) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = std::string("mods-replaced-") + stamp;
  for (int i = 0;; ++i) {
    std::string name = i == 0 ? base : base + "-" + std::to_string(i);
    auto made = profile.make_folder(name);
    if (made) return name;
    if (!profile.stat(name)) return fail("Failed to create {}: {}", fs::display(profile.path() / name), made.error());
  }
}

}  // namespace

// A "mods" folder that is a link is not cleared: its files are not the launcher's.
void clear_mods() {
  auto dir = fs::Folder::open(platform::game_data_dir(), "mods");
  if (!dir) return;
  remove_listed(*dir, [](const std::string& name) { return jar_extension(fs::display(name)); });
}

void clear_profile_mods(std::string_view profile_id) {
  auto profile = open_profile_folder(profile_id);
  if (!profile) return;
  auto dir = profile->child("mods");
  if (!dir) return;
  remove_listed(*dir, [](const std::string& name) {
    const std::string shown = fs::display(name);
    return enabled_mod(shown) || disabled_mod(shown);
  });
  forget_missing_mod_files(profile_id);
}

Result<std::optional<std::string>> set_aside_profile_mods(std::string_view profile_id) {
  CV_ASSIGN(stdfs::path mods_path, profile_mods_dir(profile_id));
  auto profile = open_profile_folder(profile_id);
  if (!profile) return std::optional<std::string>{};
  auto dir = profile->child("mods");
  if (!dir) {
    if (auto st = profile->stat("mods"); st && S_ISLNK(st->st_mode))
      log::warn(kLogTarget, "Not setting aside the mods of profile {}: its mods folder is a link", profile_id);
    return std::optional<std::string>{};
  }
  std::vector<std::string> files;
  for (const auto& e : dir->list()) {
    const std::string shown = fs::display(e.name);
    if (removable(e) && (enabled_mod(shown) || disabled_mod(shown))) files.push_back(e.name);
  }
  if (files.empty()) return std::optional<std::string>{};
  CV_ASSIGN(std::string aside_name, new_aside_folder(*profile));
  CV_ASSIGN(fs::Folder aside, profile->child(aside_name));
  std::vector<std::string> moved;
  for (const auto& file : files) {
    auto st = dir->rename(file, aside, file);
    if (st) {
      moved.push_back(file);
      continue;
    }
    for (const auto& back : moved) (void)aside.rename(back, *dir, back);
    (void)profile->remove_folder(aside_name);  // only when empty again
    return fail("Failed to set aside {}: {}", fs::display(file), st.error());
  }
  const stdfs::path aside_path = mods_path.parent_path() / aside_name;
  log::info(kLogTarget, "Set aside {} mod file(s) of profile {} in {}", moved.size(), profile_id,
            fs::display(aside_path));
  profiles::move_mod_records_aside(profile_id, *dir, aside);
  return std::optional<std::string>{fs::display(aside_path)};
}

// Names only, as the folder itself holds them: a mods folder that is a link lists nothing.
std::vector<std::string> get_installed_mods() {
  std::vector<std::string> names;
  auto dir = fs::Folder::open(platform::game_data_dir(), "mods");
  if (!dir) return names;
  for (const auto& e : dir->list())
    if (std::string name = fs::display(e.name); enabled_mod(name)) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> get_profile_mod_files(std::string_view profile_id) {
  std::vector<std::string> names;
  auto dir = open_profile_mods(profile_id, false);
  if (!dir) return names;
  for (const auto& e : dir->list())
    if (std::string name = fs::display(e.name); enabled_mod(name) || disabled_mod(name))
      names.push_back(std::move(name));
  return names;
}

}  // namespace corvalith::commands::mods
