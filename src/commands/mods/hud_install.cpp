/*
 * Brings profiles' copies of the HUD JAR up to the published MD5. The sync walks the build table
 * and, for each build, fetches the digest, refreshes the cache, then reads the profile list and
 * copies the JAR into eligible profiles that do not hold it yet. Installing into one profile runs
 * the same digest, cache and copy steps without the eligibility test. The digest fetched at the
 * start is passed along as a string, so the cache and the profile's copy are held to the same
 * value. In the sync, a failing version or profile is recorded or logged and the loop goes on.
 */
#include "commands/mods/hud_install.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "commands/loaders/loader_state.h"
#include "commands/loaders/loader_traits.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/hud.h"
#include "commands/mods/mod_support.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "net/http_presets.h"

namespace corvalith::commands::mods {

using fs::path_exists;
using loaders::list_names;
using loaders::load_profiles_file;
using log::debug_optional;

// The unnamed pointer is never read: its type alone picks the overload. The record is a
// function-local static, built on the first call and then shared.
const rec::Record<HudVersionSyncResult>& record_of(const HudVersionSyncResult*) {
  static const rec::Record<HudVersionSyncResult> r(
      "HudVersionSyncResult", {
                                  rec::required("version", &HudVersionSyncResult::version),
                                  rec::required("updated", &HudVersionSyncResult::updated),
                                  rec::required("profiles_updated", &HudVersionSyncResult::profiles_updated),
                                  rec::optional("error", &HudVersionSyncResult::error),
                              });
  return r;
}

const rec::Record<HudSyncResult>& record_of(const HudSyncResult*) {
  static const rec::Record<HudSyncResult> r(
      "HudSyncResult", {
                           rec::required("results", &HudSyncResult::results),
                           rec::required("total_profiles_updated", &HudSyncResult::total_profiles_updated),
                       });
  return r;
}

Json to_json(const HudSyncResult& r) { return rec::write(r); }

namespace {

namespace stdfs = std::filesystem;

// A JAR of `hud_version` in a mods folder: "corvalith-hud-" ... "-{v}-" ... ".jar".
bool hud_jar_of(std::string_view name, std::string_view hud_version) {
  // The dashes on both sides keep versions apart: for 1.21.1 the text sought is "-1.21.1-", which
  // is in "corvalith-hud-1.21.1-latest.jar" but not in "corvalith-hud-1.21.11-latest.jar".
  return name.starts_with("corvalith-hud-") && name.ends_with(".jar") &&
         name.find(fmt::format("-{}-", hud_version)) != std::string_view::npos;
}

// Whether the profile's mods folder holds `name` as a regular file with that MD5.
bool profile_jar_is(std::string_view profile_id, const std::string& name, const std::string& md5) {
  auto mods = open_profile_mods(profile_id, false);
  // A folder that does not open and a JAR that cannot be hashed both count as "not that JAR", so
  // the sync goes on to the copy, where a lasting problem gets its error text.
  if (!mods) return false;
  auto d = md5_in_folder(*mods, name);
  return d && *d == md5;
}

// Copies from the current offset of `from` until a read gives 0 bytes. Short reads are fine, since
// only the `n` bytes received are written, and a read interrupted by a signal is repeated.
Status copy_fd(int from, int to) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::os_error(errno));
    if (n == 0) return {};
    if (!fs::write_all(to, std::string_view(buf, static_cast<size_t>(n)))) return fail(fs::os_error(errno));
  }
}

// Whether the sync gives `build` to `p`, with the log line that says why not.
bool eligible(const profiles::ProfileData& p, const HudBuild& build) {
  const std::string loader = debug_optional(p.mod_loader);
  log::debug(kLogTarget, "[HUD Debug] Checking profile: {} (version: {}, loader: {})", p.id, p.version, loader);
  // Compares addresses, not contents: `build` must be the table's own element, as the sync passes
  // it by reference. A copy of the build would match no profile.
  if (hud_build_for_game(p.version) != &build) {
    log::debug(kLogTarget, "[HUD Debug] Profile {} skipped: version mismatch ({} != {})", p.id, p.version,
               build.version);
    return false;
  }
  const loaders::LoaderTraits* row = loaders::find_loader(p.mod_loader);
  // The null test has to stay first, because the checks below read `row` without testing it again.
  if (!row || row->hud == loaders::HudSupport::None) {
    log::debug(kLogTarget, "[HUD Debug] Profile {} skipped: not Fabric or Forge (loader: {})", p.id, loader);
    return false;
  }
  if (row->hud == loaders::HudSupport::Refused) {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: {} (no HUD support)", p.id, row->display);
    return false;
  }
  // The game version matched whatever the loader, so this is what stops, for example, a Forge
  // profile whose game version has only a Fabric build.
  if (row->key != build.loader) {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: HUD {} is a {} mod (loader: {})", p.id, build.version,
              hud_loader_title(build), loader);
    return false;
  }
  // This test lists the profile's mods folder, so it runs after the table checks have had their
  // chance to rule the profile out.
  if (row->hud == loaders::HudSupport::WithFabricApi && !profile_has_fabric_api(p.id)) {
    log::info(kLogTarget, "[HUD Debug] Profile {} skipped: no Fabric API", p.id);
    return false;
  }
  if (row->hud == loaders::HudSupport::Builds)
    log::info(kLogTarget, "[HUD Debug] Profile {} is eligible for HUD sync ({})", p.id, row->display);
  log::info(kLogTarget, "[HUD Debug] Profile {} is eligible for HUD sync", p.id);
  return true;
}

// One HUD version's sync: the cache brought up to the published digest, then the profiles.
HudVersionSyncResult sync_version(const net::HttpClient& client, const HudBuild& build) {
  HudVersionSyncResult result;
  result.version = std::string(build.version);
  const stdfs::path cached = hud_cache_path(build.version);  // for the log lines
  log::info(kLogTarget, "[HUD Debug] Syncing version {}", build.version);
  log::info(kLogTarget, "[HUD Debug] Cache directory: {}", fs::display(hud_cache_dir()));
  log::info(kLogTarget, "[HUD Debug] Cache path: {}", fs::display(cached));
  log::info(kLogTarget, "[HUD Debug] Cache file exists: {}", path_exists(cached));

  auto md5 = fetch_remote_hud_md5(client, build.version);
  // Without a digest neither the cache nor a profile's JAR can be judged, so this version ends
  // here with its profiles untouched.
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
  // `updated` speaks of the cache only. When the cache was already current it stays false, yet the
  // profiles are still walked, since one of them may lack the JAR.
  if (*downloaded) {
    result.updated = true;
    log::info(kLogTarget, "HUD mod {} updated successfully", build.version);
  }

  // Read after the download rather than before it, so profiles added while it ran are included.
  const auto profiles = load_profiles_file();
  log::info(kLogTarget, "[HUD Debug] Found {} profiles to check", profiles.size());
  for (const auto& p : profiles) {
    if (!eligible(p, build)) continue;
    // A profile that already holds the published JAR is not listed as updated, so a second sync
    // with nothing new reports 0 profiles.
    if (profile_jar_is(p.id, hud_jar_name(build.version), *md5)) continue;
    // One profile's failure leaves `result.error` unset. The caller sees it only as an id absent
    // from `profiles_updated`; the cause is in the log.
    if (auto st = copy_hud_mod_to_profile(p.id, build.version, *md5); !st) {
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
  // Judged by file name alone, without opening the JAR: "fabric-api-1.0.jar" counts,
  // "Fabric-API.jar" and "fabric-api.jar.disabled" do not.
  for (const std::string& name : list_names(*mods)) {
    if (name.ends_with(".jar") &&
        (name.find("fabric-api") != std::string::npos || name.find("fabric_api") != std::string::npos)) {
      log::info(kLogTarget, "[HUD Debug] Found Fabric API: {} in profile {}", name, profile_id);
      return true;
    }
  }
  log::debug(kLogTarget, "[HUD Debug] No Fabric API found in profile {}", profile_id);
  return false;
}

Status copy_hud_mod_to_profile(std::string_view profile_id, std::string_view hud_version, const std::string& md5) {
  auto mods = open_profile_mods(profile_id, true);
  if (!mods) {
    // Asks for the path again only to tell the causes apart: a bad id fails here too and keeps its
    // own error text, other failures get the directory message.
    if (!profile_mods_dir(profile_id)) return std::move(mods).take_error();
    return fail("Failed to create profile mods directory: {}", mods.error());
  }
  const std::string name = hud_jar_name(hud_version);
  static std::atomic<uint64_t> counter{0};
  // Process id and counter keep concurrent copies apart, as in
  // ".corvalith-hud-1.21.1-latest.jar.copy-4242-0". The leading dot also means hud_jar_of does not
  // match it, so the cleanup below cannot delete the copy.
  const std::string copy = fmt::format(".{}.copy-{}-{}", name, ::getpid(), counter.fetch_add(1));
  // For failures from the copy's creation onwards. The result of the removal is dropped so that
  // the first cause is the one reported.
  auto copy_failed = [&](const std::string& why) -> Status {
    (void)mods->remove(copy);
    return fail("Failed to copy HUD mod to profile: {}", why);
  };

  auto cache = open_hud_cache();
  if (!cache) return fail("Failed to copy HUD mod to profile: {}", cache.error());
  auto source = cache->open_regular(name);
  if (!source) return fail("Failed to copy HUD mod to profile: {}", source.error());
  {
    // The inner scope ends the life of `out`, so the copy's descriptor is gone before the file is
    // hashed by name and renamed.
    auto out = mods->create_file(copy);
    if (!out) return copy_failed(out.error());
    if (auto st = copy_fd(source->get(), out->get()); !st) return copy_failed(st.error());
  }
  // Hashes the copy, not the source, which also catches a cached JAR that was exchanged for
  // another release after the digest was fetched.
  auto digest = md5_in_folder(*mods, copy);
  if (!digest || *digest != md5) return copy_failed(fmt::format("the copy does not have the published MD5 {}", md5));
  // The new JAR is checked; only now may the older ones go (files and links, never folders).
  for (const auto& e : mods->list())
    if (e.name != name && hud_jar_of(e.name, hud_version) &&
        (e.kind == fs::EntryKind::File || e.kind == fs::EntryKind::Link))
      (void)mods->remove(e.name);
  // The loop spared a JAR already bearing `name`, so that one stays until this rename puts the
  // copy over it.
  if (auto st = mods->rename(copy, *mods, name); !st) return copy_failed(st.error());
  log::info(kLogTarget, "Copied HUD mod to profile {}: {}", profile_id, fs::display(mods->path() / name));
  return {};
}

Status install_hud_into_profile(const net::HttpClient& client, std::string_view profile_id,
                                std::string_view hud_version) {
  // CV_ASSIGN returns an error at once, so a failed digest or download never reaches the profile.
  // The copy below runs even when nothing was downloaded, and without asking whether the profile
  // already holds the JAR.
  CV_ASSIGN(std::string md5, fetch_remote_hud_md5(client, hud_version));
  CV_ASSIGN(bool downloaded, ensure_hud_cached(hud_version, md5));
  if (downloaded) log::info(kLogTarget, "HUD mod {} downloaded and verified", hud_version);
  return copy_hud_mod_to_profile(profile_id, hud_version, md5);
}

Status install_hud_mod(const std::string& profile_id, const std::string& minecraft_version,
                       const std::optional<std::string>& mod_loader) {
  // Chosen before a client is built, so an unsupported pair fails without any network use.
  const auto hud_version = hud_version_for(minecraft_version, mod_loader);
  if (!hud_version) return fail(no_hud_reason(minecraft_version, mod_loader));
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::HudDownload)));
  return install_hud_into_profile(*client, profile_id, *hud_version);
}

Result<HudSyncResult> sync_hud_mods() {
  std::string versions;
  for (const auto& v : supported_hud_versions()) versions += (versions.empty() ? "" : ", ") + fs::debug_quoted_text(v);
  log::info(kLogTarget, "Starting HUD mod sync for versions: [{}]", versions);
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::HudDownload)));

  HudSyncResult out;
  for (const auto& build : hud_builds()) {
    HudVersionSyncResult r = sync_version(*client, build);
    // hud_build_for_game names one build per game version, so a profile adds at most 1 to the
    // total unless its version changes during the sync.
    out.total_profiles_updated += r.profiles_updated.size();
    if (r.error)
      log::warn(kLogTarget, "HUD sync for {} failed: {}", r.version, *r.error);
    else if (r.updated)
      log::info(kLogTarget, "HUD mod {} updated, {} profiles synced", r.version, r.profiles_updated.size());
    // The move empties `r`, so the count and the log lines above must come before it.
    out.results.push_back(std::move(r));
  }
  log::info(kLogTarget, "HUD mod sync complete: {} profiles updated", out.total_profiles_updated);
  return out;
}

}  // namespace corvalith::commands::mods
