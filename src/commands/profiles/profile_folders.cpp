#include "commands/profiles/profile_folders.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "commands/profiles/mod_records.h"
#include "commands/profiles/profiles.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;

namespace {

// servers.dat and options.txt are a few kilobytes; anything this large is not one.
constexpr uint64_t kMaxSettingsFileBytes = 64 * 1024 * 1024;

// So that "A.jar" sorts beside "a.jar". Names are valid UTF-8: fs::display has replaced what
// was not.
std::string lower(const std::string& s) { return utf8::to_lower(s); }

// A profile's game folder (or a folder below it), opened from the game data folder without
// passing through a link.
Result<fs::Folder> open_profile_folder(const std::string& profile_id, const stdfs::path& below = {},
                                       bool create = false) {
  return fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / profile_id / below, create);
}

Status copy_regular(const fs::Folder& from, const fs::Folder& to, const std::string& name) {
  CV_ASSIGN(fs::Fd in, from.open_regular(name));
  const std::string temp = "." + name + ".moving";
  (void)to.remove(temp);
  CV_ASSIGN(fs::Fd out, to.create_file(temp));
  auto abandon = [&](int e) -> Status {
    (void)to.remove(temp);
    return fail(fs::os_error(e));
  };
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) break;
    if (!fs::write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) return abandon(errno);
  }
  if (::fsync(out.get()) != 0) return abandon(errno);
  if (auto st = to.rename(temp, to, name); !st) {
    (void)to.remove(temp);
    return st;
  }
  return {};
}

Status copy_link(const fs::Folder& from, const fs::Folder& to, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(from.fd(), name.c_str(), target.data(), target.size());
  if (n < 0) return fail(fs::os_error(errno));
  target.resize(static_cast<size_t>(n));
  CV_TRY(to.remove(name));
  if (::symlinkat(target.c_str(), to.fd(), name.c_str()) != 0) return fail(fs::os_error(errno));
  return {};
}

// Moves one entry that is no folder (a file, or a link kept as a link) into `to`, replacing
// one of that name there; where renaming fails (another file system), by copy and delete.
Status move_entry(const fs::Folder& from, const fs::Folder& to, const std::string& name) {
  if (!from.rename(name, to, name)) {
    const std::string shown = fs::display(name);
    const auto st = from.stat(name);
    Status copied = st && S_ISLNK(st->st_mode) ? copy_link(from, to, name) : copy_regular(from, to, name);
    if (!copied) return fail("Failed to copy {}: {}", shown, copied.error());
    if (auto removed = from.remove(name); !removed) return fail("Failed to remove {}: {}", shown, removed.error());
  }
  log::debug(kLogTarget, "Moved: {} -> {}", fs::display(from.path() / name), fs::display(to.path() / name));
  return {};
}

// Everything of `from` into `to`, through both handles: folders by recursion (a folder of that
// name in `to` is entered only when it is one itself, never through a link), anything else
// moved whole. The names of the entries moved directly below `from` go into `moved`.
Status move_tree(const fs::Folder& from, const fs::Folder& to, std::set<std::string>* moved = nullptr) {
  for (const auto& e : from.list()) {
    if (e.kind != fs::EntryKind::Folder) {
      CV_TRY(move_entry(from, to, e.name));
      if (moved) moved->insert(e.name);
      continue;
    }
    auto src = from.child(e.name);
    if (!src) return fail("Failed to read directory {}: {}", fs::display(from.path() / e.name), src.error());
    auto dst = to.child(e.name, true);
    if (!dst) return fail("Failed to create directory {}: {}", fs::display(to.path() / e.name), dst.error());
    CV_TRY(move_tree(*src, *dst));
    (void)from.remove_folder(e.name);
  }
  return {};
}

Result<std::set<std::string>> listed_profile_ids() {
  std::set<std::string> ids;
  auto path = profiles_path();
  if (!fs::path_exists_no_follow(path)) return ids;
  auto text = launcher_file::read_utf8_file(path);
  if (!text) return std::move(text).take_error();
  auto d = parse_profiles_data(*text);
  if (!d) return std::move(d).take_error();
  for (const auto& p : d->profiles) ids.insert(p.id);
  return ids;
}

}  // namespace

Result<std::vector<ProfileModFile>> get_profile_mods(const std::string& profile_id) {
  CV_TRY(profile_game_dir(profile_id));
  std::vector<ProfileModFile> mods;
  // Only regular files of the mods folder itself: a link is neither followed nor measured,
  // and a mods folder that is a link lists nothing.
  auto dir = open_profile_folder(profile_id, "mods");
  if (!dir) return mods;
  for (const auto& e : dir->list()) {
    if (e.kind != fs::EntryKind::File) continue;
    std::string name = fs::display(e.name);
    if (!name.ends_with(".jar") && !name.ends_with(".jar.disabled")) continue;
    const auto st = dir->stat(e.name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    mods.push_back({std::move(name), static_cast<uint64_t>(st->st_size)});
  }
  std::vector<std::pair<std::string, ProfileModFile>> keyed;
  keyed.reserve(mods.size());
  for (auto& m : mods) keyed.emplace_back(lower(m.filename), std::move(m));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProfileModFile> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

Status move_dir_recursive(const stdfs::path& from, const stdfs::path& to) {
  auto dst = fs::Folder::open(to, {}, true);
  if (!dst) return fail("Failed to create directory {}: {}", fs::display(to), dst.error());
  auto src = fs::Folder::open(from);
  if (!src) return fail("Failed to read directory {}: {}", fs::display(from), src.error());
  return move_tree(*src, *dst);
}

Status move_profile_mods(const std::string& from_profile_id, const std::string& to_profile_id) {
  CV_ASSIGN(stdfs::path staging_path, profile_game_dir(from_profile_id));
  CV_ASSIGN(stdfs::path target_path, profile_game_dir(to_profile_id));
  if (!fs::path_exists_no_follow(staging_path)) return {};
  auto staging = open_profile_folder(from_profile_id);
  if (!staging) return fail("Failed to read staging profile directory: {}", staging.error());
  std::optional<fs::Folder> target;  // made once there is a folder to move
  std::set<std::string> moved_mods;
  Status result;
  for (const auto& e : staging->list()) {
    // Only real folders go; loose files and links stay for clean_temp_profiles.
    if (e.kind != fs::EntryKind::Folder) continue;
    if (!target) {
      auto made = open_profile_folder(to_profile_id, {}, true);
      if (!made) {
        result = fail("Failed to create directory {}: {}", fs::display(target_path), made.error());
        break;
      }
      target = std::move(made).value();
    }
    const std::string name = fs::display(e.name);
    auto src = staging->child(e.name);
    if (!src) {
      result = fail("Failed to read directory {}: {}", fs::display(staging_path / e.name), src.error());
      break;
    }
    auto dst = target->child(e.name, true);
    if (!dst) {
      result = fail("Failed to create directory {}: {}", fs::display(target_path / e.name), dst.error());
      break;
    }
    result = move_tree(*src, *dst, e.name == "mods" ? &moved_mods : nullptr);
    if (!result) break;
    (void)staging->remove_folder(e.name);
    log::debug(kLogTarget, "Moved config dir {}: {} -> {}", name, from_profile_id, to_profile_id);
  }
  // The records of the mod files that moved go with them, even when a later entry failed.
  move_mod_records_with_files(from_profile_id, to_profile_id, moved_mods);
  CV_TRY(result);
  log::info(kLogTarget, "Moved staging data from {} to {}", from_profile_id, to_profile_id);
  return {};
}

uint32_t clean_temp_profiles() {
  // Through the handle of `profiles`: a `profiles` that is a link is not entered.
  auto root = fs::Folder::open(platform::game_data_dir(), "profiles");
  if (!root) return 0;
  // Without a readable profiles.json a "temp-" folder could be a real profile's: keep all.
  auto listed = listed_profile_ids();
  if (!listed) return 0;
  uint32_t count = 0;
  for (const auto& e : root->list()) {
    const std::string name = fs::display(e.name);
    if (!name.starts_with("temp-") || listed->count(name)) continue;
    // A folder, or a link to one (only the link goes).
    struct stat st;
    if (e.kind != fs::EntryKind::Folder &&
        (e.kind != fs::EntryKind::Link || ::fstatat(root->fd(), e.name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)))
      continue;
    log::info(kLogTarget, "Cleaning orphaned temp profile directory: {}", name);
    if (auto st = root->remove_tree(e.name); !st) {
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

const rec::Record<ProfileModFile>& record_of(const ProfileModFile*) {
  static const rec::Record<ProfileModFile> r("ProfileModFile", {
                                                                   rec::required("filename", &ProfileModFile::filename),
                                                                   rec::required("size", &ProfileModFile::size),
                                                               });
  return r;
}

const rec::Record<SkippedItem>& record_of(const SkippedItem*) {
  static const rec::Record<SkippedItem> r("SkippedItem", {
                                                             rec::required("name", &SkippedItem::name),
                                                             rec::required("reason", &SkippedItem::reason),
                                                         });
  return r;
}

const rec::Record<CopySettingsResult>& record_of(const CopySettingsResult*) {
  static const rec::Record<CopySettingsResult> r("CopySettingsResult",
                                                 {
                                                     rec::required("copied", &CopySettingsResult::copied),
                                                     rec::required("skipped", &CopySettingsResult::skipped),
                                                 });
  return r;
}

Json to_json(const std::vector<ProfileModFile>& mods) { return rec::write(mods); }

Json to_json(const CopySettingsResult& r) { return rec::write(r); }

}  // namespace corvalith::commands::profiles
