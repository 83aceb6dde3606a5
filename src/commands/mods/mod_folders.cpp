#include "commands/mods/mod_folders.h"

#include <ctime>
#include <functional>
#include <optional>

#include "commands/mods/custom_mods.h"
#include "commands/mods/loader_support.h"
#include "commands/settings/dir_entries.h"
#include "core/fs.h"
#include "core/log.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {
namespace {

namespace stdfs = std::filesystem;

bool enabled_mod(std::string_view name) { return ends_with(name, ".jar"); }
bool disabled_mod(std::string_view name) { return ends_with(name, ".jar.disabled"); }

// The text after the last dot, when that dot is not the first character.
bool jar_extension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jar";
}

void for_each_entry(const stdfs::path& dir, const std::function<void(const stdfs::directory_entry&, const std::string&)>& fn) {
  auto it = settings::open_dir(dir);
  if (!it) return;
  while (auto entry = settings::next_dir_entry(*it)) fn(*entry, fs::display(entry->path().filename()));
}

bool is_file(const stdfs::directory_entry& e) {
  std::error_code ec;
  return e.is_regular_file(ec);
}

std::optional<stdfs::path> profile_mods(std::string_view profile_id) {
  auto dir = profile_mods_dir(profile_id);
  if (!dir) return std::nullopt;
  return *dir;
}

// "mods-replaced-20261216T061600Z" beside the mods folder, "-1", "-2"... when taken.
Result<stdfs::path> new_aside_folder(const stdfs::path& mods_dir) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string base = std::string("mods-replaced-") + stamp;
  for (int i = 0;; ++i) {
    stdfs::path p = mods_dir.parent_path() / (i == 0 ? base : base + "-" + std::to_string(i));
    std::error_code ec;
    if (stdfs::create_directory(p, ec)) return p;
    if (ec) return fail("Failed to create {}: {}", fs::display(p), fs::os_error(ec));
  }
}

}  // namespace

void clear_mods() {
  for_each_entry(platform::game_data_dir() / "mods", [](const stdfs::directory_entry& e, const std::string& name) {
    if (is_file(e) && jar_extension(name)) remove_quietly(e.path());
  });
}

void clear_profile_mods(std::string_view profile_id) {
  auto dir = profile_mods(profile_id);
  if (!dir) return;
  for_each_entry(*dir, [](const stdfs::directory_entry& e, const std::string& name) {
    if (is_file(e) && (enabled_mod(name) || disabled_mod(name))) remove_quietly(e.path());
  });
  forget_missing_mod_files(profile_id);
}

Result<std::optional<std::string>> set_aside_profile_mods(std::string_view profile_id) {
  CV_ASSIGN(stdfs::path dir, profile_mods_dir(profile_id));
  std::vector<stdfs::path> files;
  for_each_entry(dir, [&](const stdfs::directory_entry& e, const std::string& name) {
    if (is_file(e) && (enabled_mod(name) || disabled_mod(name))) files.push_back(e.path());
  });
  if (files.empty()) return std::optional<std::string>{};
  CV_ASSIGN(stdfs::path aside, new_aside_folder(dir));
  std::vector<stdfs::path> moved;
  for (const auto& file : files) {
    std::error_code ec;
    stdfs::rename(file, aside / file.filename(), ec);
    if (!ec) {
      moved.push_back(file);
      continue;
    }
    for (const auto& back : moved) {
      std::error_code bec;
      stdfs::rename(aside / back.filename(), back, bec);
    }
    std::error_code rec;
    stdfs::remove(aside, rec);  // only when empty again
    return fail("Failed to set aside {}: {}", fs::display(file.filename()), fs::os_error(ec));
  }
  log::info(kLogTarget, "Set aside {} mod file(s) of profile {} in {}", moved.size(), profile_id,
            fs::display(aside));
  move_records_aside(profile_id, aside);
  return std::optional<std::string>{fs::display(aside)};
}

std::vector<std::string> get_installed_mods() {
  std::vector<std::string> names;
  for_each_entry(platform::game_data_dir() / "mods", [&](const stdfs::directory_entry&, const std::string& name) {
    if (enabled_mod(name)) names.push_back(name);
  });
  return names;
}

std::vector<std::string> get_profile_mod_files(std::string_view profile_id) {
  std::vector<std::string> names;
  auto dir = profile_mods(profile_id);
  if (!dir) return names;
  for_each_entry(*dir, [&](const stdfs::directory_entry&, const std::string& name) {
    if (enabled_mod(name) || disabled_mod(name)) names.push_back(name);
  });
  return names;
}

}  // namespace corvalith::commands::mods
