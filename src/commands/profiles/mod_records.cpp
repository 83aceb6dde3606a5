/*
 * Keeps the mod records of a profile in step with the mod files that are installed, set aside or
 * moved. Reading goes from a checked profile id to an opened folder, then to the parsed list, and
 * any failure on the way yields an empty list. Changes run under a mutex chosen by profile id,
 * which covers the read, the edit and the save. The two move functions decide by file name which
 * records follow their files, and save them at the destination before dropping them at the source.
 */
#include "commands/profiles/mod_records.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;

// The pointer only selects the overload and is never read. The table is a function-local static,
// so it is built once, on first use, even when threads race for it.
const rec::Record<CustomModInfo>& record_of(const CustomModInfo*) {
  static const rec::Record<CustomModInfo> r("CustomModInfo",
                                            {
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
  static const rec::Record<ProfileModsData> r("ProfileModsData",
                                              {
                                                  rec::required("custom_mods", &ProfileModsData::custom_mods),
                                              });
  return r;
}

Json to_json(const CustomModInfo& m) { return rec::write(m); }
Json to_json(const std::vector<CustomModInfo>& list) { return rec::write(list); }
Result<ProfileModsData> parse_profile_mods(std::string_view text) { return rec::parse<ProfileModsData>(text); }

namespace {

// The mod commands' log target: these lines are about their records.
constexpr std::string_view kLogTarget = "corvalith_lib::commands::mods";
constexpr std::string_view kFileName = "mods.json";

// One mutex per profile id; entries live as long as the process (there are few profiles).
std::mutex& records_mutex(std::string_view profile_id) {
  // Guards the lookup alone. It is released on return, before the caller locks the profile's own
  // mutex, so work on one profile does not hold up the lookup for another.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> registry;  // guarded by registry_mutex
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(profile_id);
  if (it == registry.end()) it = registry.emplace(std::string(profile_id), std::make_unique<std::mutex>()).first;
  // The reference stays valid after the registry lock is gone because entries are never erased.
  return *it->second;
}

// child_path serves purely as a test here and its path is dropped. An id such as "a/b" fails,
// which keeps it from reaching another folder once it is joined to "profiles".
Status check_id(std::string_view profile_id) {
  if (auto dir = child_path(stdfs::path("profiles"), profile_id); !dir)
    return fail("Invalid profile id {}: {}", fs::debug_quoted_text(profile_id), dir.error());
  return {};
}

// The profile's game folder, opened below the game data folder without passing through a link.
Result<fs::Folder> open_profile(std::string_view profile_id, bool create) {
  CV_TRY(check_id(profile_id));
  return fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / std::string(profile_id), create);
}

// A missing file, invalid UTF-8 and a failed parse all look the same to callers: no records.
std::vector<CustomModInfo> read_in(const fs::Folder& dir) {
  auto text = dir.read_regular(kFileName);
  if (!text || !utf8::valid(*text)) return {};
  auto data = parse_profile_mods(*text);
  if (!data) return {};
  return std::move(data->custom_mods);
}

// Through the folder's handle: the folder's own path could meanwhile lead through a link.
Status write_in(const fs::Folder& dir, const std::vector<CustomModInfo>& list) {
  // The folder is not flushed after each save (one a mod, one by one): the mod's JAR was renamed
  // into place unflushed too, and a lost record only makes a later install record the file it finds.
  launcher_file::Spec file{dir.through_handle() / std::string(kFileName), kLogTarget,
                           [](std::string_view old) { return parse_profile_mods(old).ok(); }};
  file.shown = dir.path() / std::string(kFileName);
  file.sync_folder = false;
  return launcher_file::replace(file, to_pretty(rec::write(ProfileModsData{list})));
}

// Adds the message prefix that callers of update_mod_records see. The aside folder's list goes
// through write_in directly, since its failure is logged with other words.
Status save(const fs::Folder& dir, const std::vector<CustomModInfo>& list) {
  if (auto st = write_in(dir, list); !st) return fail("Failed to write mods data: {}", st.error());
  return {};
}

}  // namespace

// Takes no lock: the file is replaced atomically, so a reader gets the old list or the new one,
// whole. The result may be out of date at once, so never save an edited copy of it; make changes
// through update_mod_records.
std::vector<CustomModInfo> read_mod_records(std::string_view profile_id) {
  auto dir = open_profile(profile_id, false);
  if (!dir) return {};
  return read_in(*dir);
}

Status update_mod_records(std::string_view profile_id, const std::function<bool(std::vector<CustomModInfo>&)>& change,
                          const std::function<void(const Status&)>& after) {
  // Comes before the mutex lookup so that a refused id leaves no lasting entry in the registry.
  CV_TRY(check_id(profile_id));
  std::lock_guard lock(records_mutex(profile_id));
  // Opened without creating, so a `change` that answers false leaves no new folder behind. The
  // folder is created further down, once there is something to save.
  auto existing = open_profile(profile_id, false);
  std::vector<CustomModInfo> list = existing ? read_in(*existing) : std::vector<CustomModInfo>{};
  if (!change(list)) return {};
  Status saved;
  if (auto dir = existing ? std::move(existing) : open_profile(profile_id, true); !dir)
    saved = fail("Failed to create mods data directory: {}", dir.error());
  else
    saved = save(*dir, list);
  // Still under the lock, and also called when the folder or the write failed. The mutex is not
  // recursive, so neither callback may call update_mod_records for the same profile.
  if (after) after(saved);
  return saved;
}

bool mod_file_in(const fs::Folder& mods, const CustomModInfo& record) {
  // A file name comes from the record, so it must be one plain name before it is looked up in the
  // folder.
  if (!child_path({}, record.filename)) return false;
  for (const std::string& name : {record.filename, record.filename + ".disabled"})
    if (auto st = mods.stat(name); st && S_ISREG(st->st_mode)) return true;
  return false;
}

// Locks the mutex itself instead of using update_mod_records, because two files have to be written
// from one reading of the list.
void move_mod_records_aside(std::string_view profile_id, const fs::Folder& mods, const fs::Folder& aside) {
  if (!check_id(profile_id)) return;
  std::lock_guard lock(records_mutex(profile_id));
  auto profile = open_profile(profile_id, false);
  if (!profile) return;
  std::vector<CustomModInfo> list = read_in(*profile);
  std::vector<CustomModInfo> moved;
  std::erase_if(list, [&](const CustomModInfo& m) {
    // A record moves only if its file is gone from `mods` and present in `aside`. Found in both or
    // in neither, it stays with the profile.
    if (mod_file_in(mods, m) || !mod_file_in(aside, m)) return false;
    moved.push_back(m);
    return true;
  });
  if (moved.empty()) return;
  // Written before the profile's list shrinks, so a stop between the two writes leaves the records
  // in both places.
  if (auto st = write_in(aside, moved); !st)
    log::warn(kLogTarget, "Could not keep the records of the mods set aside in {}: {}", fs::display(aside.path()),
              st.error());
  if (auto st = save(*profile, list); !st)
    log::warn(kLogTarget, "Could not drop the records of the mods set aside of profile {}: {}", profile_id, st.error());
}

void move_mod_records_with_files(std::string_view from_profile_id, std::string_view to_profile_id,
                                 const std::set<std::string>& moved_files) {
  if (moved_files.empty() || !check_id(from_profile_id) || !check_id(to_profile_id)) return;
  // Records hold the name without the suffix, while the set holds names as they were on disk: a
  // record for "a.jar" matches a moved "a.jar.disabled".
  auto moved = [&](const CustomModInfo& m) {
    return moved_files.count(m.filename) > 0 || moved_files.count(m.filename + ".disabled") > 0;
  };
  // The source's lock is not held while the target is updated. The two updates lock one after the
  // other, never together, so opposite moves between two profiles cannot deadlock.
  std::vector<CustomModInfo> going = read_mod_records(from_profile_id);
  std::erase_if(going, [&](const CustomModInfo& m) { return !moved(m); });
  if (going.empty()) return;
  // Into the target first: a failure between the two saves leaves a record twice, never none.
  auto added = update_mod_records(to_profile_id, [&](std::vector<CustomModInfo>& list) {
    // A file moved in replaced the target's file of that name, and so its record.
    std::erase_if(list, [&](const CustomModInfo& m) { return moved(m); });
    // With "b.jar" and "c.jar" moved, a target list of a, b becomes a, b, c, where b is now the
    // source's record.
    list.insert(list.end(), going.begin(), going.end());
    return true;
  });
  if (!added) {
    log::warn(kLogTarget, "Could not record the mods moved into profile {}: {}", to_profile_id, added.error());
    // The source keeps its records when the target could not be saved.
    return;
  }
  // Filters the list as it is now rather than saving the earlier copy, so records added in between
  // survive. When nothing matches, the answer is false and the file is left untouched.
  auto dropped = update_mod_records(from_profile_id,
                                    [&](std::vector<CustomModInfo>& list) { return std::erase_if(list, moved) > 0; });
  if (!dropped)
    log::warn(kLogTarget, "Could not drop the records of the mods moved out of profile {}: {}", from_profile_id,
              dropped.error());
}

}  // namespace corvalith::commands::profiles
