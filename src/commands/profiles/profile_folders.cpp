#include "commands/profiles/profile_folders.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "commands/profiles/profiles.h"
#include "commands/settings/dir_entries.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "platform/platform.h"
#include "core/utf8.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;
using settings::next_dir_entry;
using settings::open_dir;

namespace {

// servers.dat and options.txt are a few kilobytes; anything this large is not one.
constexpr uint64_t kMaxSettingsFileBytes = 64 * 1024 * 1024;

bool real_dir(const stdfs::directory_entry& e) {
  std::error_code ec;
  return stdfs::is_directory(e.symlink_status(ec));
}

bool dir_following_links(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

bool path_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// So that "A.jar" sorts beside "a.jar". Names are valid UTF-8: fs::display has replaced what
// was not.
std::string lower(const std::string& s) { return utf8::to_lower(s); }

// Moves one non-folder entry (a file or a link, kept as a link).
Status move_entry(const stdfs::path& src, const stdfs::path& target) {
  std::error_code ec;
  stdfs::rename(src, target, ec);
  if (ec) {
    const std::string name = fs::display(src.filename());
    std::error_code cec;
    if (stdfs::is_symlink(stdfs::symlink_status(src, cec))) {
      if (path_exists(target)) stdfs::remove(target, cec);
      cec.clear();
      stdfs::copy_symlink(src, target, cec);
    } else {
      stdfs::copy_file(src, target, stdfs::copy_options::overwrite_existing, cec);
    }
    if (cec) return fail("Failed to copy {}: {}", name, fs::os_error(cec));
    std::error_code rec;
    stdfs::remove(src, rec);
    if (rec) return fail("Failed to remove {}: {}", name, fs::os_error(rec));
  }
  log::debug(kLogTarget, "Moved: {} -> {}", fs::display(src), fs::display(target));
  return {};
}

Result<std::set<std::string>> listed_profile_ids() {
  std::set<std::string> ids;
  auto path = profiles_path();
  if (!path_exists(path)) return ids;
  auto text = launcher_file::read_utf8_file(path);
  if (!text) return std::move(text).take_error();
  auto d = parse_profiles_data(*text);
  if (!d) return std::move(d).take_error();
  for (const auto& p : d->profiles) ids.insert(p.id);
  return ids;
}

}  // namespace

Result<std::vector<ProfileModFile>> get_profile_mods(const std::string& profile_id) {
  CV_ASSIGN(stdfs::path dir, profile_game_dir(profile_id));
  std::vector<ProfileModFile> mods;
  auto it = open_dir(dir / "mods");
  if (!it) return mods;
  while (auto e = next_dir_entry(*it)) {
    std::string name = fs::display(e->path().filename());
    if (!name.ends_with(".jar") && !name.ends_with(".jar.disabled")) continue;
    struct stat st {};
    if (::stat(e->path().c_str(), &st) != 0) continue;
    mods.push_back({std::move(name), static_cast<uint64_t>(st.st_size)});
  }
  std::vector<std::pair<std::string, ProfileModFile>> keyed;
  keyed.reserve(mods.size());
  for (auto& m : mods) keyed.emplace_back(lower(m.filename), std::move(m));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProfileModFile> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

Status move_dir_recursive(const stdfs::path& from, const stdfs::path& to) {
  if (auto st = fs::create_dirs(to); !st)
    return fail("Failed to create directory {}: {}", fs::display(to), st.error());
  std::error_code ec;
  stdfs::directory_iterator it(from, ec);
  if (ec) return fail("Failed to read directory {}: {}", fs::display(from), fs::os_error(ec));
  while (auto e = next_dir_entry(it)) {
    const stdfs::path target = to / e->path().filename();
    if (real_dir(*e)) {
      CV_TRY(move_dir_recursive(e->path(), target));
      std::error_code rec;
      stdfs::remove(e->path(), rec);
    } else {
      CV_TRY(move_entry(e->path(), target));
    }
  }
  return {};
}

Status move_profile_mods(const std::string& from_profile_id, const std::string& to_profile_id) {
  CV_ASSIGN(stdfs::path staging, profile_game_dir(from_profile_id));
  CV_ASSIGN(stdfs::path target, profile_game_dir(to_profile_id));
  if (!path_exists(staging)) return {};
  std::error_code ec;
  stdfs::directory_iterator it(staging, ec);
  if (ec) return fail("Failed to read staging profile directory: {}", fs::os_error(ec));
  while (auto e = next_dir_entry(it)) {
    // Only real folders go; loose files and links stay for clean_temp_profiles.
    if (!real_dir(*e)) continue;
    const std::string name = fs::display(e->path().filename());
    CV_TRY(move_dir_recursive(e->path(), target / e->path().filename()));
    std::error_code rec;
    stdfs::remove(e->path(), rec);
    log::debug(kLogTarget, "Moved config dir {}: {} -> {}", name, from_profile_id, to_profile_id);
  }
  log::info(kLogTarget, "Moved staging data from {} to {}", from_profile_id, to_profile_id);
  return {};
}

uint32_t clean_temp_profiles() {
  auto it = open_dir(profiles_root());
  if (!it) return 0;
  // Without a readable profiles.json a "temp-" folder could be a real profile's: keep all.
  auto listed = listed_profile_ids();
  if (!listed) return 0;
  uint32_t count = 0;
  while (auto e = next_dir_entry(*it)) {
    const std::string name = fs::display(e->path().filename());
    if (!name.starts_with("temp-") || !dir_following_links(e->path())) continue;
    if (listed->count(name)) continue;
    log::info(kLogTarget, "Cleaning orphaned temp profile directory: {}", name);
    if (auto st = fs::remove_all_no_follow(e->path()); !st) {
      log::warn(kLogTarget, "Failed to remove temp directory {}: {}", name, st.error());
      continue;
    }
    ++count;
  }
  if (count > 0) log::info(kLogTarget, "Cleaned {} orphaned temp profile directories", count);
  return count;
}

Result<CopySettingsResult> copy_minecraft_settings(const std::string& profile_id) {
  CV_ASSIGN(stdfs::path dest, profile_game_dir(profile_id));
  const stdfs::path source = platform::vanilla_game_dir();
  log::info(kLogTarget, "Copying Minecraft settings from {} to {}", fs::display(source), log::cut(fs::display(dest)));
  // Written below the game data folder without passing through a link; read only as regular
  // files of the vanilla folder, so a link planted there is not followed either.
  auto to = fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / profile_id, true);
  if (!to) return fail("Failed to create profile directory: {}", to.error());
  auto from = fs::Folder::open(source);
  CopySettingsResult r;
  for (const char* name : {"servers.dat", "options.txt"}) {
    if (!from || !from->stat(name)) {
      log::debug(kLogTarget, "{} not found in vanilla .minecraft, skipping", name);
      r.skipped.push_back({name, "File not found in vanilla Minecraft"});
      continue;
    }
    auto data = from->read_regular(name, kMaxSettingsFileBytes);
    Status copied = data ? to->write_atomic(name, *data) : Status(std::move(data).take_error());
    if (!copied) {
      log::warn(kLogTarget, "Failed to copy {}: {}", name, copied.error());
      r.skipped.push_back({name, fmt::format("Copy failed: {}", copied.error())});
      continue;
    }
    log::info(kLogTarget, "Copied {} to profile", name);
    r.copied.emplace_back(name);
  }
  return r;
}

Json to_json(const std::vector<ProfileModFile>& mods) {
  Json a = Json::array();
  for (const auto& m : mods) {
    Json j = Json::object();
    j["filename"] = m.filename;
    j["size"] = m.size;
    a.push_back(std::move(j));
  }
  return a;
}

Json to_json(const CopySettingsResult& r) {
  Json skipped = Json::array();
  for (const auto& s : r.skipped) {
    Json j = Json::object();
    j["name"] = s.name;
    j["reason"] = s.reason;
    skipped.push_back(std::move(j));
  }
  Json j = Json::object();
  j["copied"] = r.copied;
  j["skipped"] = std::move(skipped);
  return j;
}

}  // namespace corvalith::commands::profiles
