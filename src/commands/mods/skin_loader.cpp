#include "commands/mods/skin_loader.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "commands/loaders/loader_support.h"
#include "commands/mods/custom_mods.h"
#include "commands/settings/settings.h"
#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"
#include "net/endpoints.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using loaders::kLogTarget;
using loaders::path_exists;

namespace {

namespace stdfs = std::filesystem;

std::mutex g_skin_loader_mutex;  // orders every read-the-setting-then-write-profiles sequence

// One load-list entry; which keys it has depends on its type. Fields in ascending key order,
// which is the order of the file.
struct CslLoadEntry {
  std::optional<std::string> api_root;
  std::optional<std::string> cape;
  std::optional<bool> check_png;
  std::optional<std::string> model;
  std::string name;
  std::optional<std::string> session_root;
  std::optional<std::string> skin;
  std::string type;
};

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
  static const rec::Record<CslLoadEntry> r(
      "CslLoadEntry", {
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
      "CslConfig",
      {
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

// The profile's `CustomSkinLoader` folder; empty (nothing there) for a name that is no
// plain folder name.
stdfs::path skin_loader_dir(std::string_view profile_id) {
  auto game = profile_game_dir(profile_id);
  return game ? *game / "CustomSkinLoader" : stdfs::path();
}

bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  return !p.empty() && stdfs::is_directory(p, ec);
}

// The names of the profiles folder's entries as raw file names; "Failed to read profiles
// directory: {}" when it cannot be listed.
Result<std::vector<std::string>> profile_entries(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read profiles directory: {}", fs::os_error(ec));
  std::vector<std::string> names;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::optional<struct timespec> modified(const stdfs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void remove_dir_quietly(const stdfs::path& p) { (void)fs::remove_all_no_follow(p); }

}  // namespace

Status rename_keeping_newer(const stdfs::path& from, const stdfs::path& to,
                            std::string_view profile_id) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EEXIST) return fail(fs::os_error(errno));
  const auto from_time = modified(from);
  const auto to_time = modified(to);
  if (!from_time || !to_time) return fail(fs::os_error(errno));
  if (newer(*from_time, *to_time)) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(fs::os_error(errno));
    log::info(kLogTarget, "Both {} and {} exist for profile {}; kept the newer {}",
              fs::display(from.filename()), fs::display(to.filename()), profile_id,
              fs::display(from.filename()));
  } else {
    if (::unlink(from.c_str()) != 0) return fail(fs::os_error(errno));
    log::info(kLogTarget, "Both {} and {} exist for profile {}; kept the newer {}",
              fs::display(from.filename()), fs::display(to.filename()), profile_id,
              fs::display(to.filename()));
  }
  return {};
}

std::string_view csl_mode_label(bool skins_enabled) {
  return skins_enabled ? "full" : "mojang-only";
}

std::string csl_config_text(bool skins_enabled) {
  return to_pretty(rec::write(config_for(skins_enabled)));
}

Status write_csl_config(std::string_view profile_id, bool skins_enabled) {
  CV_ASSIGN(stdfs::path game, profile_game_dir(profile_id));
  const stdfs::path dir = game / "CustomSkinLoader";
  if (auto st = fs::create_dirs(dir); !st)
    return fail("Failed to create CustomSkinLoader config directory: {}", st.error());
  const stdfs::path path = dir / "CustomSkinLoader.json";
  // Replaced whole whatever it held; only something that is no regular file is kept aside.
  const launcher_file::Spec spec{path, kLogTarget, [](std::string_view) { return true; }};
  if (auto st = launcher_file::replace(spec, csl_config_text(skins_enabled)); !st)
    return fail("Failed to write CustomSkinLoader config: {}", st.error());
  log::info(kLogTarget, "CustomSkinLoader config ({}) written to: {}",
            csl_mode_label(skins_enabled), fs::debug_quoted(path));
  return {};
}

Result<bool> set_csl_mod_enabled(std::string_view profile_id, bool enable) {
  CV_ASSIGN(stdfs::path game, profile_game_dir(profile_id));
  const stdfs::path mods = game / "mods";
  if (!path_exists(mods)) return false;
  std::error_code ec;
  stdfs::directory_iterator it(mods, ec);
  if (ec) return fail("Failed to read mods directory: {}", fs::os_error(ec));
  constexpr std::string_view kDisabled = ".disabled";
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string raw = it->path().filename().string();
    const std::string lower = utf8::to_lower(fs::display(it->path().filename()));
    if (lower.find("customskinloader") == std::string::npos) continue;
    const bool disabled = lower.ends_with(".jar.disabled");
    const bool enabled = !disabled && lower.ends_with(".jar");
    if (!disabled && !enabled) continue;
    if (enable != disabled) return false;  // already in the wanted state
    const stdfs::path to = mods / (enable ? raw.substr(0, raw.size() - kDisabled.size())
                                          : raw + std::string(kDisabled));
    const std::string_view verb = enable ? "enable" : "disable";
    if (auto st = rename_keeping_newer(it->path(), to, profile_id); !st)
      return fail("Failed to {} CustomSkinLoader mod: {}", verb, st.error());
    log::info(kLogTarget, "{} CustomSkinLoader mod for profile {}", enable ? "Enabled" : "Disabled",
              profile_id);
    return true;
  }
  return false;
}

std::unique_lock<std::mutex> hold_skin_loader_files() {
  return std::unique_lock(g_skin_loader_mutex);
}

Status set_skins_enabled(bool enabled) {
  log::info(kLogTarget, "Setting skins enabled: {}", enabled);
  auto hold = hold_skin_loader_files();
  CV_TRY(settings::update_settings([&](settings::Settings& s) { s.skins_enabled = enabled; }));

  const stdfs::path dir = profiles_dir();
  if (!path_exists(dir)) return {};
  CV_ASSIGN(auto ids, profile_entries(dir));
  for (const std::string& id : ids) {
    const std::string shown = fs::display(id);
    const stdfs::path csl = skin_loader_dir(id);
    if (is_dir(csl)) {
      remove_dir_quietly(csl / "caches");
      remove_dir_quietly(csl / "ProfileCache");
      std::error_code ec;
      stdfs::remove(csl / "CustomSkinLoader.json", ec);
    }
    auto toggled = set_csl_mod_enabled(id, enabled);
    if (!toggled)
      log::warn(kLogTarget, "Failed to toggle CSL mod for {}: {}", shown, toggled.error());
    else if (*toggled)
      log::info(kLogTarget, "Toggled CSL mod {} for profile {}", enabled ? "enabled" : "disabled",
                shown);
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
  const stdfs::path dir = profiles_dir();
  if (!path_exists(dir)) return 0u;
  CV_ASSIGN(auto ids, profile_entries(dir));
  uint32_t count = 0;
  for (const std::string& id : ids) {
    const std::string shown = fs::display(id);
    const stdfs::path csl = skin_loader_dir(id);
    if (!is_dir(csl)) continue;
    for (const char* name : {"caches", "ProfileCache"}) {
      const stdfs::path cache = csl / name;
      if (!path_exists(cache)) continue;
      if (auto st = fs::remove_all_no_follow(cache); !st)
        log::warn(kLogTarget, "Failed to remove {}: {}", fs::debug_quoted(cache), st.error());
      else
        log::debug(kLogTarget, "Removed cache dir {} for profile {}", fs::debug_quoted(cache),
                   shown);
    }
    const stdfs::path file = csl / "CustomSkinLoader.json";
    if (path_exists(file)) {
      std::error_code ec;
      if (!stdfs::remove(file, ec) || ec)
        log::warn(kLogTarget, "Failed to remove CustomSkinLoader.json for {}: {}", shown,
                  fs::os_error(ec));
    }
    if (auto st = write_csl_config(id, skins); !st)
      log::warn(kLogTarget, "Failed to regenerate config for {}: {}", shown, st.error());
    else
      log::info(kLogTarget, "Regenerated CustomSkinLoader config for profile {}", shown);
    ++count;
  }
  log::info(kLogTarget, "Cleared CustomSkinLoader cache for {} profile(s)", count);
  return count;
}

void startup_csl_refresh() {
  auto hold = hold_skin_loader_files();
  const bool skins = settings::load_settings().skins_enabled;
  auto ids = profile_entries(profiles_dir());
  if (!ids) return;
  for (const std::string& id : *ids)
    if (auto st = write_csl_config(id, skins); !st)
      log::warn(kLogTarget, "[startup] Failed to refresh CSL config for {}: {}", fs::display(id),
                st.error());
  log::info(kLogTarget, "[startup] Refreshed CSL config for all profiles (skins_enabled={})",
            skins);
}

void start_startup_csl_refresh() {
  try {
    std::thread(startup_csl_refresh).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", fs::os_error(e.code()).c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace corvalith::commands::mods
