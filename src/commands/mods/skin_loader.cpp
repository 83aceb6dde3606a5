/*
 * Keeps the skin-loader mod of each profile in line with one saved setting: it builds the
 * configuration from a fixed record, writes it, and renames the JAR. The setting flows through
 * config_for into csl_config_text and write_csl_config, which the two commands and the start-up
 * job run per profile. Those three take the shared mutex before they touch the setting and keep it
 * until the last profile is written. A failed write in one profile is logged and the loop goes on
 * to the next.
 */
#include "commands/mods/skin_loader.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "commands/mods/custom_mods.h"
#include "commands/mods/mod_support.h"
#include "commands/settings/settings.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"
#include "net/endpoints.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using fs::path_exists;

namespace {

namespace stdfs = std::filesystem;

std::mutex g_skin_loader_mutex;  // orders every read-the-setting-then-write-profiles sequence

// One load-list entry; which keys it has depends on its type. Fields in ascending key order,
// which is the order of the file.
struct CslLoadEntry {
  // Empty optionals are left out of the JSON, so an entry carries just the keys that were set;
  // name and type are in every entry.
  std::optional<std::string> api_root;
  std::optional<std::string> cape;
  std::optional<bool> check_png;
  std::optional<std::string> model;
  std::string name;
  std::optional<std::string> session_root;
  std::optional<std::string> skin;
  std::string type;
};

// Both modes share these defaults; config_for changes nothing but loadlist. A changed default
// therefore reaches a profile the next time its configuration is written, which also replaces
// edits made in the file by hand.
struct CslConfig {
  int64_t cache_expiry = 60;
  bool enable = true;
  bool enable_cache_auto_clean = true;
  bool enable_cape = true;
  bool enable_dynamic_skull = true;
  bool enable_local_profile_cache = true;
  bool enable_log_std_out = true;
  bool enable_transparent_skin = true;
  bool force_disable_cache = false;
  bool force_load_all_textures = false;
  bool force_update_skull = false;
  std::vector<CslLoadEntry> loadlist;
  int64_t thread_pool_size = 2;
};

const rec::Record<CslLoadEntry>& record_of(const CslLoadEntry*) {
  static const rec::Record<CslLoadEntry> r("CslLoadEntry", {
                                                               rec::omitted("apiRoot", &CslLoadEntry::api_root),
                                                               rec::omitted("cape", &CslLoadEntry::cape),
                                                               rec::omitted("checkPNG", &CslLoadEntry::check_png),
                                                               rec::omitted("model", &CslLoadEntry::model),
                                                               rec::required("name", &CslLoadEntry::name),
                                                               rec::omitted("sessionRoot", &CslLoadEntry::session_root),
                                                               rec::omitted("skin", &CslLoadEntry::skin),
                                                               rec::required("type", &CslLoadEntry::type),
                                                           });
  return r;
}

const rec::Record<CslConfig>& record_of(const CslConfig*) {
  static const rec::Record<CslConfig> r(
      "CslConfig", {
                       rec::required("cacheExpiry", &CslConfig::cache_expiry),
                       rec::required("enable", &CslConfig::enable),
                       rec::required("enableCacheAutoClean", &CslConfig::enable_cache_auto_clean),
                       rec::required("enableCape", &CslConfig::enable_cape),
                       rec::required("enableDynamicSkull", &CslConfig::enable_dynamic_skull),
                       rec::required("enableLocalProfileCache", &CslConfig::enable_local_profile_cache),
                       rec::required("enableLogStdOut", &CslConfig::enable_log_std_out),
                       rec::required("enableTransparentSkin", &CslConfig::enable_transparent_skin),
                       rec::required("forceDisableCache", &CslConfig::force_disable_cache),
                       rec::required("forceLoadAllTextures", &CslConfig::force_load_all_textures),
                       rec::required("forceUpdateSkull", &CslConfig::force_update_skull),
                       rec::required("loadlist", &CslConfig::loadlist),
                       rec::required("threadPoolSize", &CslConfig::thread_pool_size),
                   });
  return r;
}

// With skins on the list is Corvalith then Mojang, with skins off GameProfile then Mojang. The
// Mojang entry is added after the branch, so it closes the list in both modes.
CslConfig config_for(bool skins_enabled) {
  CslConfig c;
  if (skins_enabled) {
    const std::string textures = net::base_url(net::Endpoint::MakerTextures);
    CslLoadEntry maker;
    maker.cape = textures + "/textures/capes/{USERNAME}.png";
    maker.check_png = true;
    maker.model = "auto";
    maker.name = "Corvalith";
    maker.skin = textures + "/textures/skins/{USERNAME}.png";
    maker.type = "Legacy";
    c.loadlist.push_back(std::move(maker));
  } else {
    CslLoadEntry game;
    game.name = "GameProfile";
    game.type = "GameProfile";
    c.loadlist.push_back(std::move(game));
  }
  CslLoadEntry mojang;
  mojang.api_root = net::base_url(net::Endpoint::PublisherAccountApi) + "/";
  mojang.name = "Mojang";
  mojang.session_root = net::base_url(net::Endpoint::PublisherSessionServer) + "/";
  mojang.type = "MojangAPI";
  c.loadlist.push_back(std::move(mojang));
  return c;
}

stdfs::path profiles_dir() { return platform::game_data_dir() / "profiles"; }

// The profiles folder as the commands walk it: opened without following a link. "Failed to
// read profiles directory: {}" when it cannot be opened.
Result<fs::Folder> open_profiles() {
  auto dir = fs::Folder::open(platform::game_data_dir(), "profiles");
  if (!dir) return fail("Failed to read profiles directory: {}", dir.error());
  return std::move(dir).value();
}

// A profile's `CustomSkinLoader` when it is a folder itself (not a link) in a profile folder
// that is one too; none otherwise.
std::optional<fs::Folder> skin_loader_folder(const fs::Folder& profiles, const std::string& id) {
  auto profile = profiles.child(id);
  if (!profile) return std::nullopt;
  auto csl = profile->child("CustomSkinLoader");
  if (!csl) return std::nullopt;
  return std::move(csl).value();
}

std::optional<struct timespec> modified(const fs::Folder& dir, std::string_view name) {
  auto st = dir.stat(name);
  if (!st) return std::nullopt;
  return st->st_mtim;
}

// Strict comparison, seconds first: 10 s 5 ns is newer than 9 s 900 ns. Equal times give false, so
// in rename_keeping_newer a tie keeps the file already named `to`.
bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

Status rename_keeping_newer(const fs::Folder& dir, std::string_view from, std::string_view to,
                            std::string_view profile_id) {
  const std::string from_name(from), to_name(to);
  // RENAME_NOREPLACE makes the kernel check for `to` and rename in one step, so a file that
  // appears under that name at the last moment is not overwritten. Both names are resolved against
  // the open folder's descriptor, not against a path that is looked up again.
  if (::renameat2(dir.fd(), from_name.c_str(), dir.fd(), to_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only an existing `to` leads on to the comparison; other failures, such as a missing `from` or
  // a file system without support for the flag, are returned at once.
  if (errno != EEXIST) return fail(fs::os_error(errno));
  const auto from_time = modified(dir, from);
  const auto to_time = modified(dir, to);
  if (!from_time || !to_time) return fail(fs::os_error(errno));
  const bool keep_from = newer(*from_time, *to_time);
  // With `from` newer, a plain rename puts it in place of the old `to`; otherwise `to` stays
  // untouched and `from` is removed. Either way one file is left, under the name `to`.
  if (keep_from) {
    CV_TRY(dir.rename(from, dir, to));
  } else {
    CV_TRY(dir.remove(from));
  }
  log::info(kLogTarget, "Both {} and {} exist for profile {}; kept the newer {}", fs::display(from_name),
            fs::display(to_name), profile_id, fs::display(keep_from ? from_name : to_name));
  return {};
}

std::string_view csl_mode_label(bool skins_enabled) { return skins_enabled ? "full" : "mojang-only"; }

std::string csl_config_text(bool skins_enabled) { return to_pretty(rec::write(config_for(skins_enabled))); }

Status write_csl_config(std::string_view profile_id, bool skins_enabled) {
  // Called for its check alone: the id must be accepted before it becomes part of the path below,
  // and the returned path is dropped.
  CV_TRY(profile_game_dir(profile_id));
  auto dir = fs::Folder::open(platform::game_data_dir(),
                              stdfs::path("profiles") / std::string(profile_id) / "CustomSkinLoader", true);
  if (!dir) return fail("Failed to create CustomSkinLoader config directory: {}", dir.error());
  // Replaced whole whatever it held (a link there is replaced, never written through).
  if (auto st = dir->write_atomic("CustomSkinLoader.json", csl_config_text(skins_enabled)); !st)
    return fail("Failed to write CustomSkinLoader config: {}", st.error());
  log::info(kLogTarget, "CustomSkinLoader config ({}) written to: {}", csl_mode_label(skins_enabled),
            fs::debug_quoted(dir->path() / "CustomSkinLoader.json"));
  return {};
}

// Acts on the first matching JAR in listing order and then returns, also when that one is already
// in the wanted state, so a second matching JAR is not looked at. A profile without a mods folder
// gives false, not an error.
Result<bool> set_csl_mod_enabled(std::string_view profile_id, bool enable) {
  CV_ASSIGN(stdfs::path game, profile_game_dir(profile_id));
  if (!path_exists(game / "mods")) return false;
  auto mods = fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / std::string(profile_id) / "mods");
  if (!mods) return fail("Failed to read mods directory: {}", mods.error());
  constexpr std::string_view kDisabled = ".disabled";
  for (const auto& entry : mods->list()) {
    const std::string& raw = entry.name;
    // The lower-case display text serves the matching only; the rename starts from the raw name,
    // so the file keeps its own spelling and bytes.
    const std::string lower = utf8::to_lower(fs::display(raw));
    if (lower.find("customskinloader") == std::string::npos) continue;
    const bool disabled = lower.ends_with(".jar.disabled");
    const bool enabled = !disabled && lower.ends_with(".jar");
    if (!disabled && !enabled) continue;
    if (enable != disabled) return false;  // already in the wanted state
    // Enabling cuts the nine bytes of ".disabled" from the end, so x.jar.disabled becomes x.jar;
    // disabling appends them. The suffix test above ensures that there is a suffix to cut.
    const std::string to = enable ? raw.substr(0, raw.size() - kDisabled.size()) : raw + std::string(kDisabled);
    const std::string_view verb = enable ? "enable" : "disable";
    if (auto st = rename_keeping_newer(*mods, raw, to, profile_id); !st)
      return fail("Failed to {} CustomSkinLoader mod: {}", verb, st.error());
    log::info(kLogTarget, "{} CustomSkinLoader mod for profile {}", enable ? "Enabled" : "Disabled", profile_id);
    return true;
  }
  return false;
}

// The lock passes to the caller and is released when the returned object goes out of scope. The
// mutex is not recursive, so a thread that holds it must not call set_skins_enabled,
// clear_skin_loader_cache or startup_csl_refresh, which take it too.
std::unique_lock<std::mutex> hold_skin_loader_files() { return std::unique_lock(g_skin_loader_mutex); }

Status set_skins_enabled(bool enabled) {
  log::info(kLogTarget, "Setting skins enabled: {}", enabled);
  auto hold = hold_skin_loader_files();
  // The setting is saved first, under the lock. If saving fails, the call ends here with the
  // profiles untouched; once saved, it stays saved even if the profiles folder then cannot be
  // opened.
  CV_TRY(settings::update_settings([&](settings::Settings& s) { s.skins_enabled = enabled; }));

  if (!path_exists(profiles_dir())) return {};
  CV_ASSIGN(fs::Folder profiles, open_profiles());
  for (const auto& entry : profiles.list()) {
    const std::string& id = entry.name;
    const std::string shown = fs::display(id);
    // Clears what the mod cached under the previous mode. The results are ignored because these
    // files may well be absent, and write_csl_config below replaces the configuration anyway.
    if (auto csl = skin_loader_folder(profiles, id)) {
      (void)csl->remove_tree("caches");
      (void)csl->remove_tree("ProfileCache");
      (void)csl->remove("CustomSkinLoader.json");
    }
    // Toggling and writing are independent: a profile whose JAR cannot be renamed still gets the
    // configuration of the new mode.
    auto toggled = set_csl_mod_enabled(id, enabled);
    if (!toggled)
      log::warn(kLogTarget, "Failed to toggle CSL mod for {}: {}", shown, toggled.error());
    else if (*toggled)
      log::info(kLogTarget, "Toggled CSL mod {} for profile {}", enabled ? "enabled" : "disabled", shown);
    if (auto st = write_csl_config(id, enabled); !st)
      log::warn(kLogTarget, "Failed to write CSL config for {}: {}", shown, st.error());
    else
      log::info(kLogTarget, "Wrote CSL config ({}) for profile {}", csl_mode_label(enabled), shown);
  }
  log::info(kLogTarget, "Skins {} for all profiles", enabled ? "enabled" : "disabled");
  return {};
}

Result<uint32_t> clear_skin_loader_cache() {
  auto hold = hold_skin_loader_files();
  const bool skins = settings::load_settings().skins_enabled;
  if (!path_exists(profiles_dir())) return 0u;
  CV_ASSIGN(fs::Folder profiles, open_profiles());
  uint32_t count = 0;
  for (const auto& entry : profiles.list()) {
    const std::string& id = entry.name;
    const std::string shown = fs::display(id);
    auto csl = skin_loader_folder(profiles, id);
    // Profiles without the folder are passed over and not counted, so clearing does not create
    // one, unlike set_skins_enabled, which attempts the write for every entry.
    if (!csl) continue;
    for (const char* name : {"caches", "ProfileCache"}) {
      const stdfs::path cache = csl->path() / name;
      if (!csl->stat(name)) continue;
      if (auto st = csl->remove_tree(name); !st)
        log::warn(kLogTarget, "Failed to remove {}: {}", fs::debug_quoted(cache), st.error());
      else
        log::debug(kLogTarget, "Removed cache dir {} for profile {}", fs::debug_quoted(cache), shown);
    }
    if (csl->stat("CustomSkinLoader.json")) {
      if (auto st = csl->remove("CustomSkinLoader.json"); !st)
        log::warn(kLogTarget, "Failed to remove CustomSkinLoader.json for {}: {}", shown, st.error());
    }
    if (auto st = write_csl_config(id, skins); !st)
      log::warn(kLogTarget, "Failed to regenerate config for {}: {}", shown, st.error());
    else
      log::info(kLogTarget, "Regenerated CustomSkinLoader config for profile {}", shown);
    // Counts the profile even when a removal or the write failed; those failures show up in the
    // log alone.
    ++count;
  }
  log::info(kLogTarget, "Cleared CustomSkinLoader cache for {} profile(s)", count);
  return count;
}

void startup_csl_refresh() {
  auto hold = hold_skin_loader_files();
  const bool skins = settings::load_settings().skins_enabled;
  auto profiles = open_profiles();
  // A profiles folder that is missing or cannot be opened ends the job here without a log line.
  if (!profiles) return;
  for (const auto& entry : profiles->list())
    if (auto st = write_csl_config(entry.name, skins); !st)
      log::warn(kLogTarget, "[startup] Failed to refresh CSL config for {}: {}", fs::display(entry.name), st.error());
  log::info(kLogTarget, "[startup] Refreshed CSL config for all profiles (skins_enabled={})", skins);
}

void start_startup_csl_refresh() {
  try {
    std::thread(startup_csl_refresh).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start a thread, and that ends the whole process
    // here. _Exit runs no destructors or exit handlers, so the output streams are flushed by hand
    // first.
    std::fprintf(stderr, "failed to spawn thread: %s\n", fs::os_error(e.code()).c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace corvalith::commands::mods
