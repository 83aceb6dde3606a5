/*
 * Turns a profile id into the profile's folders, hands reads and changes of the mod records to the
 * profiles module, and checks those records against the files that lie in the mods folder. Record
 * checks and removal reach the files through an open folder handle; the plain paths serve to check
 * names, to word log lines and to tell a missing mods folder from one that cannot be opened.
 * Removal ties file and record together in one locked change: the JAR is renamed aside, the
 * shorter list is saved, and only then is the JAR deleted or put back.
 */
#include "commands/mods/custom_mods.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "commands/loaders/loader_state.h"
#include "commands/mods/mod_support.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using loaders::list_names;

namespace stdfs = std::filesystem;

namespace {

// Uses lstat, so a link whose target is gone still counts as present; a failed lstat, whatever its
// cause, reads as absent.
bool lexists(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A name beside the JAR that the game does not load (it does not end in ".jar").
std::string removal_name(const std::string& jar) {
  // The process id keeps two running launchers apart and the counter two removals within one: in
  // process 4242 the first call for "a.jar" gives ".a.jar.removing-4242-0", the next ends in "-1".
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

Result<fs::Folder> open_profile_mods(std::string_view profile_id, bool create) {
  // Only the check of the id is wanted here; the path is dropped, because the open below starts at
  // the game data folder and takes the rest as a relative path.
  CV_TRY(profile_mods_dir(profile_id));
  return fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / std::string(profile_id) / "mods",
                          create);
}

std::vector<CustomModInfo> get_profile_custom_mods(std::string_view profile_id) {
  return profiles::read_mod_records(profile_id);
}

Status update_profile_mods(std::string_view profile_id,
                           const std::function<bool(std::vector<CustomModInfo>&)>& change) {
  return profiles::update_mod_records(profile_id, change);
}

std::vector<CustomModInfo> get_listed_custom_mods(std::string_view profile_id) {
  auto dir = open_profile_mods(profile_id, false);
  if (!dir) return {};
  std::vector<CustomModInfo> list = get_profile_custom_mods(profile_id);
  std::erase_if(list, [&](const CustomModInfo& m) { return !mod_file_in(*dir, m); });
  return list;
}

Status remove_custom_mod(std::string_view profile_id, std::string_view slug) {
  CV_ASSIGN(stdfs::path mods_dir, profile_mods_dir(profile_id));
  // `found` and `failed` carry the outcome out of the callback, which can itself only answer
  // whether the list changed.
  bool found = true;
  Status failed;
  // The file goes only from the mods folder itself: a "mods" that is a link is not entered,
  // and a record whose file name is not a plain name has no file removed.
  std::optional<fs::Folder> dir;
  std::optional<std::string> jar, moved;
  auto change = [&](std::vector<CustomModInfo>& list) {
    auto first = std::find_if(list.begin(), list.end(), [&](const CustomModInfo& m) { return m.slug == slug; });
    if (first == list.end()) {
      found = false;
      return false;
    }
    if (auto opened = open_profile_mods(profile_id, false)) {
      dir = std::move(opened).value();
    } else if (lexists(mods_dir)) {
      failed = fail("Failed to remove mod file: {}", opened.error());
      return false;
    }
    // When the mods folder does not exist at all, `dir` is still empty here: no file is touched
    // and the records are dropped all the same.
    if (dir && child_path(mods_dir, first->filename) && dir->stat(first->filename)) jar = first->filename;
    if (jar) {
      moved = removal_name(*jar);
      // A rename can be undone if the save fails, a deletion could not. When the rename itself
      // fails, `moved` is cleared so that `after` does not try to put back a file that never left.
      if (auto st = dir->rename(*jar, *dir, *moved); !st) {
        failed = fail("Failed to remove mod file: {}", st.error());
        moved.reset();
        return false;
      }
    }
    std::erase_if(list, [&](const CustomModInfo& m) { return m.slug == slug; });
    return true;
  };
  // Still under the records' lock: the JAR is put back, or goes, before anyone else looks.
  auto after = [&](const Status& saved) {
    if (!moved) return;
    if (!saved) {
      if (auto back = dir->rename(*moved, *dir, *jar); !back)
        log::warn(kLogTarget, "Could not put {} back: {}", fs::debug_quoted(mods_dir / *jar), back.error());
    } else if (auto gone = dir->remove(*moved); !gone) {
      // Only logged: the record is already gone, and the leftover's name keeps the game from
      // loading it.
      log::warn(kLogTarget, "Could not delete {}: {}", fs::debug_quoted(mods_dir / *moved), gone.error());
    }
  };
  CV_TRY(profiles::update_mod_records(profile_id, change, after));
  if (!found) return fail("Mod {} not found in profile", slug);
  CV_TRY(failed);
  log::info(kLogTarget, "Removed mod {} from profile {}", slug, profile_id);
  return {};
}

void forget_missing_mod_files(std::string_view profile_id) {
  auto mods_dir = profile_mods_dir(profile_id);
  if (!mods_dir) return;
  // A mods folder that stands but cannot be opened (a link) is not the launcher's to judge.
  auto dir = open_profile_mods(profile_id, false);
  if (!dir && lexists(*mods_dir)) return;
  auto st = update_profile_mods(profile_id, [&](std::vector<CustomModInfo>& list) {
    // With no mods folder at all `dir` is empty and every record goes. The answer is true only
    // when something was erased, so an unchanged list is not reported as a change.
    return std::erase_if(list, [&](const CustomModInfo& m) { return !dir || !mod_file_in(*dir, m); }) > 0;
  });
  if (!st)
    log::warn(kLogTarget, "Could not drop the records of cleared mods of profile {}: {}", profile_id, st.error());
}

bool jar_name_holds_slug(std::string_view file_name, std::string_view slug) {
  const std::string n = utf8::to_lower(file_name);
  if (!n.ends_with(".jar")) return false;
  const std::string lower = utf8::to_lower(slug);
  // Slug "fabric-api" is thus found in "Fabric_API-1.0.jar" through the underscore form; a mixed
  // "a-b_c" is tried as "a-b_c", "a_b_c" and "a-b-c".
  std::string underscores = lower, dashes = lower;
  std::replace(underscores.begin(), underscores.end(), '-', '_');
  std::replace(dashes.begin(), dashes.end(), '_', '-');
  for (const std::string* pattern :
       {&lower, static_cast<const std::string*>(&underscores), static_cast<const std::string*>(&dashes)})
    if (n.find(*pattern) != std::string::npos) return true;
  return false;
}

bool is_mod_installed(const stdfs::path& mods_dir, std::string_view slug) {
  std::error_code ec;
  // The error-code form of status does not throw, and a folder that is missing or cannot be
  // examined ends here as not installed.
  if (!stdfs::exists(stdfs::status(mods_dir, ec))) return false;
  const auto names = list_names(mods_dir);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return jar_name_holds_slug(name, slug); });
}

bool is_mod_installed(const fs::Folder& mods, std::string_view slug) {
  const auto entries = mods.list();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const fs::Folder::Entry& e) { return jar_name_holds_slug(fs::display(e.name), slug); });
}

}  // namespace corvalith::commands::mods
