#include "commands/mods/mod_folders.h"

#include <functional>
#include <optional>

#include "commands/mods/custom_mods.h"
#include "commands/mods/loader_support.h"
#include "commands/settings/dir_entries.h"
#include "core/fs.h"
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
