#include "commands/mods/hud_install.h"

#include <unistd.h>

#include <atomic>

#include "commands/loaders/loader_state.h"
#include "commands/loaders/loader_support.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/hud.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"

namespace corvalith::commands::mods {

using loaders::debug_optional;
using loaders::kLogTarget;
using loaders::list_names;
using loaders::load_profiles_file;
using loaders::path_exists;
using loaders::remove_quietly;

const rec::Record<HudVersionSyncResult>& record_of(const HudVersionSyncResult*) {
  static const rec::Record<HudVersionSyncResult> r(
      "HudVersionSyncResult",
      {
          rec::required("version", &HudVersionSyncResult::version),
          rec::required("updated", &HudVersionSyncResult::updated),
          rec::required("profiles_updated", &HudVersionSyncResult::profiles_updated),
          rec::optional("error", &HudVersionSyncResult::error),
      });
  return r;
}

const rec::Record<HudSyncResult>& record_of(const HudSyncResult*) {
  static const rec::Record<HudSyncResult> r(
      "HudSyncResult",
      {
          rec::required("results", &HudSyncResult::results),
          rec::required("total_profiles_updated", &HudSyncResult::total_profiles_updated),
      });
  return r;
}

Json to_json(const HudSyncResult& r) { return rec::write(r); }

namespace {

namespace stdfs = std::filesystem;

net::HttpClientConfig hud_client_config() {
  net::HttpClientConfig c;
  c.timeout = std::chrono::seconds(30);
  c.https_only = true;
  return c;
}

// A JAR of `hud_version` in a mods folder: "corvalith-hud-" ... "-{v}-" ... ".jar".
bool hud_jar_of(std::string_view name, std::string_view hud_version) {
  return name.starts_with("corvalith-hud-") && name.ends_with(".jar") &&
         name.find(fmt::format("-{}-", hud_version)) != std::string_view::npos;
}

bool digest_is(const stdfs::path& p, const std::string& md5) {
  auto d = md5_file_hex(p);
  return d && *d == md5;
}

// Whether the sync gives `build` to `p`, with the log line that says why not.
bool eligible(const profiles::ProfileData& p, const HudBuild& build) {
  const std::string loader = debug_optional(p.mod_loader);
  log::debug(kLogTarget, "[HUD Debug] Checking profile: {} (version: {}, loader: {})", p.id,
             p.version, loader);
  if (hud_build_for_game(p.version) != &build) {
    log::debug(kLogTarget, "[HUD Debug] Profile {} skipped: version mismatch ({} != {})", p.id,
               p.version, build.version);
    return false;
  }
  const std::string_view l = p.mod_loader ? std::string_view(*p.mod_loader) : std::string_view();
  if (!p.mod_loader || (l != "fabric" && l != "forge" && l != "neoforge")) {
    log::debug(kLogTarget, "[HUD Debug] Profile {} skipped: not Fabric or Forge (loader: {})", p.id,
               loader);
    return false;
  }
  if (l == "neoforge") {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: NeoForge (no HUD support)", p.id);
    return false;
  }
  if (l != build.loader) {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: HUD {} is a {} mod (loader: {})", p.id,
              build.version, build.loader == "forge" ? "Forge" : "Fabric", loader);
    return false;
  }
  if (l == "fabric" && !profile_has_fabric_api(p.id)) {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: no Fabric API", p.id);
    return false;
  }
  if (l == "forge")
    log::info(kLogTarget, "[HUD Debug] Profile {} is eligible for HUD sync (Forge)", p.id);
  log::info(kLogTarget, "[HUD Debug] Profile {} is eligible for HUD sync", p.id);
  return true;
}

// One HUD version's sync: the cache brought up to the published digest, then the profiles.
HudVersionSyncResult sync_version(const net::HttpClient& client, const HudBuild& build) {
  HudVersionSyncResult result;
  result.version = std::string(build.version);
  const stdfs::path cached = hud_cache_path(build.version);
  log::info(kLogTarget, "[HUD Debug] Syncing version {}", build.version);
  log::info(kLogTarget, "[HUD Debug] Cache directory: {}", fs::display(hud_cache_dir()));
  log::info(kLogTarget, "[HUD Debug] Cache path: {}", fs::display(cached));
  log::info(kLogTarget, "[HUD Debug] Cache file exists: {}", path_exists(cached));

  auto md5 = fetch_remote_hud_md5(client, build.version);
  if (!md5) {
    log::error(kLogTarget, "[HUD Debug] Failed to fetch remote MD5: {}", md5.error());
    result.error = fmt::format("Failed to check for updates: {}", md5.error());
    return result;
  }
  auto downloaded = ensure_hud_cached(build.version, *md5);
  if (!downloaded) {
    result.error = downloaded.error();
    return result;
  }
  if (*downloaded) {
    result.updated = true;
    log::info(kLogTarget, "HUD mod {} updated successfully", build.version);
  }

  const auto profiles = load_profiles_file();
  log::info(kLogTarget, "[HUD Debug] Found {} profiles to check", profiles.size());
  for (const auto& p : profiles) {
    if (!eligible(p, build)) continue;
    auto mods = profile_mods_dir(p.id);
    if (mods && digest_is(*mods / hud_jar_name(build.version), *md5)) continue;
    if (auto st = copy_hud_mod_to_profile(cached, p.id, build.version, *md5); !st) {
      log::warn(kLogTarget, "Failed to update HUD mod for profile {}: {}", p.id, st.error());
      continue;
    }
    result.profiles_updated.push_back(p.id);
  }
  return result;
}

}  // namespace

bool profile_has_fabric_api(std::string_view profile_id) {
  auto mods = profile_mods_dir(profile_id);
  if (!mods) return false;
  log::debug(kLogTarget, "[HUD Debug] Checking Fabric API in: {}", fs::display(*mods));
  if (!path_exists(*mods)) {
    log::debug(kLogTarget, "[HUD Debug] Mods directory does not exist for profile {}", profile_id);
    return false;
  }
  for (const std::string& name : list_names(*mods)) {
    if (name.ends_with(".jar") && (name.find("fabric-api") != std::string::npos ||
                                    name.find("fabric_api") != std::string::npos)) {
      log::info(kLogTarget, "[HUD Debug] Found Fabric API: {} in profile {}", name, profile_id);
      return true;
    }
  }
  log::debug(kLogTarget, "[HUD Debug] No Fabric API found in profile {}", profile_id);
  return false;
}

Status copy_hud_mod_to_profile(const stdfs::path& cached, std::string_view profile_id,
                               std::string_view hud_version, const std::string& md5) {
  CV_ASSIGN(stdfs::path mods, profile_mods_dir(profile_id));
  if (auto st = fs::create_dirs(mods); !st)
    return fail("Failed to create profile mods directory: {}", st.error());
  const std::string name = hud_jar_name(hud_version);
  const stdfs::path dest = mods / name;
  static std::atomic<uint64_t> counter{0};
  const stdfs::path copy =
      mods / fmt::format(".{}.copy-{}-{}", name, ::getpid(), counter.fetch_add(1));

  std::error_code ec;
  stdfs::copy_file(cached, copy, ec);
  if (ec) {
    remove_quietly(copy);
    return fail("Failed to copy HUD mod to profile: {}", fs::os_error(ec));
  }
  auto digest = md5_file_hex(copy);
  if (!digest || *digest != md5) {
    remove_quietly(copy);
    return fail("Failed to copy HUD mod to profile: the copy does not have the published MD5 {}",
                md5);
  }
  // The new JAR is checked; only now may the older ones go.
  for (const std::string& old : list_names(mods))
    if (old != name && hud_jar_of(old, hud_version)) remove_quietly(mods / old);
  stdfs::rename(copy, dest, ec);
  if (ec) {
    remove_quietly(copy);
    return fail("Failed to copy HUD mod to profile: {}", fs::os_error(ec));
  }
  log::info(kLogTarget, "Copied HUD mod to profile {}: {}", profile_id, fs::display(dest));
  return {};
}

Status install_hud_into_profile(const net::HttpClient& client, std::string_view profile_id,
                                std::string_view hud_version) {
  CV_ASSIGN(std::string md5, fetch_remote_hud_md5(client, hud_version));
  CV_ASSIGN(bool downloaded, ensure_hud_cached(hud_version, md5));
  if (downloaded) log::info(kLogTarget, "HUD mod {} downloaded and verified", hud_version);
  return copy_hud_mod_to_profile(hud_cache_path(hud_version), profile_id, hud_version, md5);
}

Status install_hud_mod(const std::string& profile_id, const std::string& minecraft_version,
                       const std::optional<std::string>& mod_loader) {
  const auto hud_version = hud_version_for(minecraft_version, mod_loader);
  if (!hud_version) return fail(no_hud_reason(minecraft_version, mod_loader));
  CV_ASSIGN(auto client, net::build_http_client(hud_client_config()));
  return install_hud_into_profile(*client, profile_id, *hud_version);
}

Result<HudSyncResult> sync_hud_mods() {
  std::string versions;
  for (const auto& v : supported_hud_versions())
    versions += (versions.empty() ? "" : ", ") + fs::debug_quoted_text(v);
  log::info(kLogTarget, "Starting HUD mod sync for versions: [{}]", versions);
  CV_ASSIGN(auto client, net::build_http_client(hud_client_config()));

  HudSyncResult out;
  for (const auto& build : hud_builds()) {
    HudVersionSyncResult r = sync_version(*client, build);
    out.total_profiles_updated += r.profiles_updated.size();
    if (r.error)
      log::warn(kLogTarget, "HUD sync for {} failed: {}", r.version, *r.error);
    else if (r.updated)
      log::info(kLogTarget, "HUD mod {} updated, {} profiles synced", r.version,
                r.profiles_updated.size());
    out.results.push_back(std::move(r));
  }
  log::info(kLogTarget, "HUD mod sync complete: {} profiles updated", out.total_profiles_updated);
  return out;
}

}  // namespace corvalith::commands::mods
