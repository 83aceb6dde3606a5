#include "commands/mods/custom_mods.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "commands/loaders/loader_state.h"
#include "commands/loaders/loader_support.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using loaders::kLogTarget;
using loaders::list_names;

namespace stdfs = std::filesystem;

const rec::Record<CustomModInfo>& record_of(const CustomModInfo*) {
  static const rec::Record<CustomModInfo> r("CustomModInfo", {
      rec::required("slug", &CustomModInfo::slug),
      rec::required("name", &CustomModInfo::name),
      rec::required("filename", &CustomModInfo::filename),
      rec::required("version", &CustomModInfo::version),
      rec::optional("modrinth_id", &CustomModInfo::modrinth_id),
      rec::optional("icon_url", &CustomModInfo::icon_url),
      rec::optional("file_size", &CustomModInfo::file_size),
      rec::required("is_manual", &CustomModInfo::is_manual),
      rec::required("installed_at", &CustomModInfo::installed_at),
  });
  return r;
}

const rec::Record<ProfileModsData>& record_of(const ProfileModsData*) {
  static const rec::Record<ProfileModsData> r("ProfileModsData", {
      rec::required("custom_mods", &ProfileModsData::custom_mods),
  });
  return r;
}

Json to_json(const CustomModInfo& m) { return rec::write(m); }
Json to_json(const std::vector<CustomModInfo>& list) { return rec::write(list); }
Result<ProfileModsData> parse_profile_mods(std::string_view text) { return rec::parse<ProfileModsData>(text); }

namespace {

// One mutex per profile id; entries live as long as the process (there are few profiles).
std::mutex& records_mutex(std::string_view profile_id) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> registry;  // guarded by registry_mutex
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(profile_id);
  if (it == registry.end()) it = registry.emplace(std::string(profile_id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

launcher_file::Spec records_file(const stdfs::path& path) {
  return {path, kLogTarget, [](std::string_view old) { return parse_profile_mods(old).ok(); }};
}

// Never blocks: only a regular file is read.
Result<std::string> read_records_text(const stdfs::path& path) {
  auto c = launcher_file::read(records_file(path));
  if (c.found != launcher_file::Found::Text) return fail("{} holds no readable text", fs::display(path));
  return std::move(c.text);
}

std::vector<CustomModInfo> read_records(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::status(path, ec))) return {};
  auto text = read_records_text(path);
  if (!text) return {};
  auto data = parse_profile_mods(*text);
  if (!data) return {};
  return std::move(data->custom_mods);
}

Status save_records(std::string_view profile_id, const std::vector<CustomModInfo>& list) {
  CV_ASSIGN(stdfs::path dir, profile_game_dir(profile_id));
  if (auto st = fs::create_dirs(dir); !st) return fail("Failed to create mods data directory: {}", st.error());
  const std::string text = to_pretty(rec::write(ProfileModsData{list}));
  if (auto st = launcher_file::replace(records_file(dir / "mods.json"), text); !st)
    return fail("Failed to write mods data: {}", st.error());
  return {};
}

bool lexists(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A folder that lies below the game data folder (a profile's mods folder, a set-aside folder),
// opened from there without passing through a link; any other folder as it stands.
Result<fs::Folder> open_mods_folder(const stdfs::path& dir) {
  const stdfs::path root = platform::game_data_dir().lexically_normal();
  const stdfs::path below = dir.lexically_normal().lexically_relative(root);
  if (!below.empty() && below != "." && *below.begin() != "..") return fs::Folder::open(root, below);
  return fs::Folder::open(dir);
}

bool regular_in(const fs::Folder& dir, const std::string& name) {
  auto st = dir.stat(name);
  return st && S_ISREG(st->st_mode);
}

// The record's JAR, enabled or disabled, as a regular file of the folder (a link does not count).
bool file_present_in(const fs::Folder& dir, const CustomModInfo& record) {
  if (!child_path({}, record.filename)) return false;
  return regular_in(dir, record.filename) || regular_in(dir, record.filename + ".disabled");
}

// A name beside the JAR that the game does not load (it does not end in ".jar").
std::string removal_name(const std::string& jar) {
  static std::atomic<uint64_t> counter{0};
  return fmt::format(".{}.removing-{}-{}", jar, ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::string installed_at_now() {
  std::string at = time::to_rfc3339(time::now());
  if (!at.empty() && at.back() == 'Z') at.replace(at.size() - 1, 1, "+00:00");
  return at;
}

Result<stdfs::path> profile_game_dir(std::string_view profile_id) {
  auto dir = child_path(platform::game_data_dir() / "profiles", profile_id);
  if (!dir) return fail("Invalid profile id {}: {}", fs::debug_quoted_text(profile_id), dir.error());
  return std::move(dir).value();
}

Result<stdfs::path> profile_mods_dir(std::string_view profile_id) {
  CV_ASSIGN(stdfs::path dir, profile_game_dir(profile_id));
  return dir / "mods";
}

Result<stdfs::path> profile_mods_json_path(std::string_view profile_id) {
  CV_ASSIGN(stdfs::path dir, profile_game_dir(profile_id));
  return dir / "mods.json";
}

std::vector<CustomModInfo> get_profile_custom_mods(std::string_view profile_id) {
  auto path = profile_mods_json_path(profile_id);
  if (!path) return {};
  return read_records(*path);
}

Status update_profile_mods(std::string_view profile_id,
                           const std::function<bool(std::vector<CustomModInfo>&)>& change) {
  CV_ASSIGN(stdfs::path path, profile_mods_json_path(profile_id));
  std::lock_guard lock(records_mutex(profile_id));
  std::vector<CustomModInfo> list = read_records(path);
  if (!change(list)) return {};
  return save_records(profile_id, list);
}

std::vector<CustomModInfo> get_listed_custom_mods(std::string_view profile_id) {
  auto mods_dir = profile_mods_dir(profile_id);
  if (!mods_dir) return {};
  std::vector<CustomModInfo> list = get_profile_custom_mods(profile_id);
  auto dir = open_mods_folder(*mods_dir);
  if (!dir) return {};
  std::erase_if(list, [&](const CustomModInfo& m) { return !file_present_in(*dir, m); });
  return list;
}

Status remove_custom_mod(std::string_view profile_id, std::string_view slug) {
  CV_ASSIGN(stdfs::path path, profile_mods_json_path(profile_id));
  CV_ASSIGN(stdfs::path mods_dir, profile_mods_dir(profile_id));
  {
    std::lock_guard lock(records_mutex(profile_id));
    std::vector<CustomModInfo> list = read_records(path);
    auto first = std::find_if(list.begin(), list.end(), [&](const CustomModInfo& m) { return m.slug == slug; });
    if (first == list.end()) return fail("Mod {} not found in profile", slug);

    // The file goes only from the mods folder itself: a "mods" that is a link is not entered,
    // and a record whose file name is not a plain name has no file removed.
    std::optional<fs::Folder> dir;
    if (auto opened = open_mods_folder(mods_dir)) dir = std::move(opened).value();
    else if (lexists(mods_dir)) return fail("Failed to remove mod file: {}", opened.error());
    std::optional<std::string> jar, moved;
    if (dir && child_path(mods_dir, first->filename) && dir->stat(first->filename)) jar = first->filename;
    if (jar) {
      moved = removal_name(*jar);
      if (auto st = dir->rename(*jar, *dir, *moved); !st) return fail("Failed to remove mod file: {}", st.error());
    }
    std::erase_if(list, [&](const CustomModInfo& m) { return m.slug == slug; });
    if (auto st = save_records(profile_id, list); !st) {
      if (moved)
        if (auto back = dir->rename(*moved, *dir, *jar); !back)
          log::warn(kLogTarget, "Could not put {} back: {}", fs::debug_quoted(mods_dir / *jar), back.error());
      return st;
    }
    if (moved)
      if (auto gone = dir->remove(*moved); !gone)
        log::warn(kLogTarget, "Could not delete {}: {}", fs::debug_quoted(mods_dir / *moved), gone.error());
  }
  log::info(kLogTarget, "Removed mod {} from profile {}", slug, profile_id);
  return {};
}

bool mod_file_present(const stdfs::path& mods_dir, const CustomModInfo& record) {
  auto dir = open_mods_folder(mods_dir);
  return dir && file_present_in(*dir, record);
}

void forget_missing_mod_files(std::string_view profile_id) {
  auto mods_dir = profile_mods_dir(profile_id);
  if (!mods_dir) return;
  // A mods folder that stands but cannot be opened (a link) is not the launcher's to judge.
  auto dir = open_mods_folder(*mods_dir);
  if (!dir && lexists(*mods_dir)) return;
  auto st = update_profile_mods(profile_id, [&](std::vector<CustomModInfo>& list) {
    return std::erase_if(list, [&](const CustomModInfo& m) { return !dir || !file_present_in(*dir, m); }) > 0;
  });
  if (!st) log::warn(kLogTarget, "Could not drop the records of cleared mods of profile {}: {}", profile_id, st.error());
}

void move_records_aside(std::string_view profile_id, const stdfs::path& aside) {
  auto path = profile_mods_json_path(profile_id);
  auto mods_dir = profile_mods_dir(profile_id);
  if (!path || !mods_dir) return;
  std::lock_guard lock(records_mutex(profile_id));
  std::vector<CustomModInfo> list = read_records(*path);
  std::vector<CustomModInfo> moved;
  std::erase_if(list, [&](const CustomModInfo& m) {
    if (mod_file_present(*mods_dir, m) || !mod_file_present(aside, m)) return false;
    moved.push_back(m);
    return true;
  });
  if (moved.empty()) return;
  const std::string text = to_pretty(rec::write(ProfileModsData{moved}));
  if (auto st = launcher_file::replace(records_file(aside / "mods.json"), text); !st)
    log::warn(kLogTarget, "Could not keep the records of the mods set aside in {}: {}", fs::display(aside), st.error());
  if (auto st = save_records(profile_id, list); !st)
    log::warn(kLogTarget, "Could not drop the records of the mods set aside of profile {}: {}", profile_id, st.error());
}

void move_records_with_files(std::string_view from_profile_id, std::string_view to_profile_id,
                             const std::set<std::string>& moved_files) {
  if (moved_files.empty() || !profile_mods_json_path(from_profile_id) || !profile_mods_json_path(to_profile_id)) return;
  auto moved = [&](const CustomModInfo& m) {
    return moved_files.count(m.filename) > 0 || moved_files.count(m.filename + ".disabled") > 0;
  };
  std::vector<CustomModInfo> going = get_profile_custom_mods(from_profile_id);
  std::erase_if(going, [&](const CustomModInfo& m) { return !moved(m); });
  if (going.empty()) return;
  // Into the target first: a failure between the two saves leaves a record twice, never none.
  auto added = update_profile_mods(to_profile_id, [&](std::vector<CustomModInfo>& list) {
    // A file moved in replaced the target's file of that name, and so its record.
    std::erase_if(list, [&](const CustomModInfo& m) { return moved(m); });
    list.insert(list.end(), going.begin(), going.end());
    return true;
  });
  if (!added) {
    log::warn(kLogTarget, "Could not record the mods moved into profile {}: {}", to_profile_id, added.error());
    return;
  }
  auto dropped = update_profile_mods(from_profile_id, [&](std::vector<CustomModInfo>& list) {
    return std::erase_if(list, moved) > 0;
  });
  if (!dropped)
    log::warn(kLogTarget, "Could not drop the records of the mods moved out of profile {}: {}", from_profile_id,
              dropped.error());
}

bool jar_name_holds_slug(std::string_view file_name, std::string_view slug) {
  const std::string n = utf8::to_lower(file_name);
  if (!n.ends_with(".jar")) return false;
  const std::string lower = utf8::to_lower(slug);
  std::string underscores = lower, dashes = lower;
  std::replace(underscores.begin(), underscores.end(), '-', '_');
  std::replace(dashes.begin(), dashes.end(), '_', '-');
  for (const std::string* pattern : {&lower, static_cast<const std::string*>(&underscores), static_cast<const std::string*>(&dashes)})
    if (n.find(*pattern) != std::string::npos) return true;
  return false;
}

bool is_mod_installed(const stdfs::path& mods_dir, std::string_view slug) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::status(mods_dir, ec))) return false;
  const auto names = list_names(mods_dir);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return jar_name_holds_slug(name, slug); });
}

}  // namespace corvalith::commands::mods
