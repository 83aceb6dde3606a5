/*
 * Compares the Fabric loader and Fabric API a profile has with the newest ones offered, and brings
 * the outdated ones up to date. The status comes first and steers everything after it: its two
 * flags decide which of the update steps run, loader before API, and its version fields tell the
 * loader step which old folder to remove. Each step puts the new piece in place before it clears
 * the old one. After both, the status is worked out afresh, so the answer shows what is on disk
 * and not what the update meant to do.
 */
#include "commands/mods/fabric_update.h"

#include <nlohmann/json.hpp>

#include "commands/loaders/fabric.h"
#include "commands/loaders/loader_state.h"
#include "commands/loaders/loader_traits.h"
#include "commands/loaders/loaders.h"
#include "commands/mods/mod_download.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth.h"
#include "commands/mods/modrinth_api.h"
#include "core/events.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "downloading/robust_downloader.h"
#include "net/endpoints.h"
#include "net/http_presets.h"
#include "net/json_request.h"
#include "platform/platform.h"

namespace corvalith::commands::mods {

using fs::path_exists;
using loaders::fabric_version_id;
using loaders::fetch_latest_fabric_loader;
using loaders::install_fabric_loader;
using loaders::installed_fabric_api_version;
using loaders::list_names;
using loaders::load_profiles_file;
using loaders::Progress;
using log::debug_optional;

namespace {

namespace stdfs = std::filesystem;

using loaders::kFabricVersionPrefix;

// The struct holds the message first and the phase second, so the two arguments change places in
// the initializer; both are strings, and the compiler would not notice a mix-up.
void emit_phase(std::string_view phase, std::string_view message) {
  events::emit(kFabricUpdateEvent, rec::write(FabricUpdateProgress{std::string(message), std::string(phase)}));
}

// Shared by the status and the update, so that both choose from a list asked for in the same way:
// the versions of "fabric-api" for the Fabric loader and this one Minecraft version.
Result<std::vector<ModrinthVersion>> request_fabric_api_versions(const net::HttpClient& client,
                                                                 const std::string& minecraft_version,
                                                                 std::string_view label) {
  net::JsonRetryOptions options;  // the plain form
  options.max_retries = 3;
  options.pace_first_request = true;
  options.detect_network_filter = true;
  return net::http_get_json_with_retry<std::vector<ModrinthVersion>>(
      client, version_list_url("fabric-api", loaders::kFabric, minecraft_version), label, options, parse_version_list,
      mod_retry_clock());
}

Result<profiles::ProfileData> fabric_profile(const std::string& profile_id) {
  for (auto& p : load_profiles_file()) {
    // The first profile with this id decides: if it uses another loader the search ends with an
    // error instead of going on to later entries.
    if (p.id != profile_id) continue;
    if (p.mod_loader != loaders::kFabric) return fail("This profile does not use Fabric");
    return std::move(p);
  }
  return fail("Profile {} not found", profile_id);
}

Status update_loader(const FabricStatus& status) {
  const std::string& mc = status.minecraft_version;
  log::info(kLogTarget, "Updating Fabric loader for {} from {} to {}", mc,
            debug_optional(status.current_loader_version), debug_optional(status.latest_loader_version));
  emit_phase("updating_loader", "Updating Fabric loader...");
  // The new loader first: a failed installation leaves the old one launchable.
  auto id = install_fabric_loader(mc, Progress::Emit);
  if (!id) return fail("Failed to reinstall Fabric loader: {}", id.error());
  if (status.current_loader_version) {
    const std::string old_id = fabric_version_id(*status.current_loader_version, mc);
    auto old_dir = child_path(platform::game_data_dir() / "versions", old_id);
    // The comparison of ids matters when the installation ends up with the version that was there
    // before: old and new folder are then the same, and removing it would delete what was just
    // installed. An old id that does not make a plain folder name is passed over.
    if (old_dir && old_id != *id && path_exists(*old_dir)) {
      if (auto st = fs::remove_all_no_follow(*old_dir); !st)
        return fail("Failed to remove old Fabric loader directory: {}", st.error());
      log::info(kLogTarget, "Removed old Fabric loader directory: {}", fs::display(*old_dir));
    }
  }
  log::info(kLogTarget, "Fabric loader updated successfully for {}", mc);
  return {};
}

Status update_api(const FabricStatus& status, const std::string& profile_id) {
  const std::string& mc = status.minecraft_version;
  log::info(kLogTarget, "Updating Fabric API for {} from {} to {}", mc, debug_optional(status.current_api_version),
            debug_optional(status.latest_api_version));
  emit_phase("updating_api", "Updating Fabric API...");
  auto profile_dir = child_path(platform::game_data_dir() / "profiles", profile_id);
  if (!profile_dir) return fail("Failed to create mods directory: {}", profile_dir.error());
  // This path serves to check the file name and to word the log line; the writing itself goes
  // through the folder handle opened further down.
  const stdfs::path mods_path = *profile_dir / "mods";

  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::FabricApiLookup)));
  // The status kept only a version number, while the download needs the file's address, name and
  // hashes, so the list is requested again. These lookups and the name check come before the mods
  // folder is opened with creation on, so a version that cannot be found leaves no new folder
  // behind.
  CV_ASSIGN(auto versions, request_fabric_api_versions(*client, mc, "Download latest Fabric API"));
  const ModrinthVersion* version = choose_release(versions);
  if (!version) return fail("No compatible Fabric API version for Minecraft {}", mc);
  const ModrinthFile* file = primary_file(*version);
  if (!file) return fail("No files found for Fabric API version");
  // The file name comes from the catalogue's answer and becomes part of a path, so it has to pass
  // as one plain name first.
  auto target = child_path(mods_path, file->filename);
  if (!target)
    return fail("Refused Fabric API file name {}: {}", fs::debug_quoted_text(file->filename), target.error());
  // Through the folder's handle: a "mods" that is a link is refused and left alone.
  auto mods = fs::Folder::open(platform::game_data_dir(), stdfs::path("profiles") / profile_id / "mods", true);
  if (!mods) return fail("Failed to create mods directory: {}", mods.error());
  // The download lands in a folder of its own (nothing planted there) and moves in when whole.
  auto scratch = mods->make_scratch(".download-");
  if (!scratch) return fail("Failed to create mods directory: {}", scratch.error());

  auto downloader = downloading::robust_downloader_new(downloading::small_file_config(), mod_retry_clock());
  if (!downloader) return fail("Failed to create downloader: {}", downloader.error());
  // The downloader wants a path, so it gets one that leads through the scratch folder's open
  // handle. The strongest digest the catalogue lists for the file goes along as the expected hash.
  if (auto st = downloader->download(file->url, scratch->folder.through_handle() / file->filename,
                                     strongest_digest(file->hashes));
      !st)
    return fail("Failed to download Fabric API: {}", st.error());
  if (auto st = scratch->folder.rename(file->filename, *mods, file->filename); !st)
    return fail("Failed to download Fabric API: {}", st.error());

  // Only now that the new jar is in place do the old ones go (files and links, never folders).
  for (const auto& e : mods->list()) {
    // The new jar shares the prefix and has to be skipped by name. With "fabric-api-2.jar" just
    // installed, "fabric-api-1.jar" goes, while "fabric-api-1.jar.disabled" stays because it does
    // not end in ".jar".
    if (e.name == file->filename || !e.name.starts_with("fabric-api") || !e.name.ends_with(".jar")) continue;
    if (e.kind == fs::EntryKind::File || e.kind == fs::EntryKind::Link) (void)mods->remove(e.name);
  }
  log::info(kLogTarget, "Fabric API updated: {} -> {}", "fabric-api", fs::display(*target));
  return {};
}

}  // namespace

// The pointer parameter only selects the overload and is not read. The record is built on the
// first call and shared from then on; the order of its entries is the order of the JSON keys.
const rec::Record<FabricStatus>& record_of(const FabricStatus*) {
  static const rec::Record<FabricStatus> r(
      "FabricStatus", {
                          rec::required("minecraft_version", &FabricStatus::minecraft_version),
                          rec::optional("current_loader_version", &FabricStatus::current_loader_version),
                          rec::optional("latest_loader_version", &FabricStatus::latest_loader_version),
                          rec::optional("current_api_version", &FabricStatus::current_api_version),
                          rec::optional("latest_api_version", &FabricStatus::latest_api_version),
                          rec::required("loader_update_available", &FabricStatus::loader_update_available),
                          rec::required("api_update_available", &FabricStatus::api_update_available),
                          rec::optional("error", &FabricStatus::error),
                      });
  return r;
}

const rec::Record<FabricUpdateProgress>& record_of(const FabricUpdateProgress*) {
  static const rec::Record<FabricUpdateProgress> r("FabricUpdateProgress",
                                                   {
                                                       rec::required("message", &FabricUpdateProgress::message),
                                                       rec::required("phase", &FabricUpdateProgress::phase),
                                                   });
  return r;
}

Json to_json(const FabricStatus& s) { return rec::write(s); }

std::optional<std::string> installed_fabric_loader_version(const std::string& minecraft_version) {
  const std::string suffix = "-" + minecraft_version;
  for (const std::string& name : list_names(platform::game_data_dir() / "versions")) {
    // The length test keeps the subtraction below from wrapping round: the sizes are unsigned, and
    // prefix and suffix could overlap in a short name.
    if (!loaders::fabric_installed_as(name, minecraft_version) ||
        name.size() < kFabricVersionPrefix.size() + suffix.size())
      continue;
    // For "fabric-loader-0.16.5-1.21.1" and Minecraft 1.21.1 the name has 27 characters, the
    // prefix 14 and the suffix "-1.21.1" 7, which leaves the 6 of "0.16.5".
    return name.substr(kFabricVersionPrefix.size(), name.size() - kFabricVersionPrefix.size() - suffix.size());
  }
  return std::nullopt;
}

// A missing or non-Fabric profile and a client that cannot be built are errors. A failed lookup of
// a newest version is only logged and leaves that field empty, so the other half of the status can
// still be used.
Result<FabricStatus> compute_fabric_status(const std::string& profile_id) {
  CV_ASSIGN(profiles::ProfileData profile, fabric_profile(profile_id));
  FabricStatus s;
  s.minecraft_version = profile.version;
  s.current_loader_version = installed_fabric_loader_version(profile.version);
  s.current_api_version = installed_fabric_api_version(profile_id);

  if (auto latest = fetch_latest_fabric_loader(profile.version))
    s.latest_loader_version = *latest;
  else
    log::warn(kLogTarget, "Failed to fetch latest Fabric loader: {}", latest.error());

  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::FabricApiDownload)));
  if (auto versions = request_fabric_api_versions(*client, profile.version, "Fabric API latest version")) {
    if (const ModrinthVersion* v = choose_release(*versions)) s.latest_api_version = v->version_number;
  } else {
    log::warn(kLogTarget, "Failed to fetch latest Fabric API: {}", versions.error());
  }

  // An update needs both versions known and different. It is a test for inequality, not for order:
  // 0.16.9 against 0.16.10 counts, and so does an installed version newer than the one offered. A
  // part that is not installed, or whose newest version could not be fetched, is never offered for
  // update.
  s.loader_update_available =
      s.current_loader_version && s.latest_loader_version && *s.current_loader_version != *s.latest_loader_version;
  s.api_update_available =
      s.current_api_version && s.latest_api_version && *s.current_api_version != *s.latest_api_version;
  return s;
}

Result<FabricStatus> update_fabric_loader_and_api(const std::string& profile_id) {
  CV_ASSIGN(FabricStatus status, compute_fabric_status(profile_id));
  // Nothing outdated: the status goes back as it is, and no progress event is sent, not even
  // "complete".
  if (!status.loader_update_available && !status.api_update_available) return status;
  // The loader goes first, and its failure returns at once, so the API is then left as it was.
  if (status.loader_update_available) CV_TRY(update_loader(status));
  if (status.api_update_available) CV_TRY(update_api(status, profile_id));
  emit_phase("complete", "Fabric update complete");
  return compute_fabric_status(profile_id);
}

}  // namespace corvalith::commands::mods
