/*
 * Installs the Fabric loader for a Minecraft version, and answers which loader version it would
 * choose. Both paths fetch the loader list with retries and leave the choice to
 * pick_fabric_loader. The installer then derives the version id from that choice, downloads the
 * profile document, writes it into the version folder, fetches the libraries it names and puts a
 * copy of the vanilla jar beside it. Each step feeds the next, so the order is fixed, and an
 * InstallLock is held from start to end.
 */
#include "commands/loaders/fabric.h"

#include <nlohmann/json.hpp>

#include "commands/exceptions/exceptions.h"
#include "commands/loaders/library_batch.h"
#include "commands/loaders/loader_support.h"
#include "commands/loaders/loader_traits.h"
#include "commands/loaders/loaders.h"
#include "commands/loaders/progress.h"
#include "commands/network/network.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "net/endpoints.h"
#include "net/http_presets.h"
#include "net/json_request.h"
#include "platform/platform.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

constexpr uint32_t kMetaRetries = 4;  // five requests in all
// Derived, so the attempts named in the error texts follow the retry count: 4 + 1 = 5.
constexpr uint32_t kReportedAttempts = kMetaRetries + 1;

// Shared by the list and the profile requests so that both retry alike. The callback gets the
// retry number and the budget, which the installer turns into progress texts.
net::JsonRetryOptions meta_options(std::function<void(uint32_t, uint32_t)> on_retry = {}) {
  net::JsonRetryOptions o;
  o.max_retries = kMetaRetries;
  o.pace_first_request = false;
  o.long_regional_delays = false;
  o.detect_network_filter = true;
  o.on_retry = std::move(on_retry);
  return o;
}

// Fits parse_json to the reader that http_get_json_with_retry takes; a body that does not parse
// comes back as the reader's error.
Result<Value> read_value(std::string_view body) {
  CV_ASSIGN(Json j, parse_json(body));
  return Value(j);
}

// The loader list of one Minecraft version, through the retrying request.
Result<Value> request_loader_list(const std::string& url, std::function<void(uint32_t, uint32_t)> on_retry) {
  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::Catalogue)));
  return net::http_get_json_with_retry<Value>(*client, url, "Fabric versions", meta_options(std::move(on_retry)),
                                              read_value, loader_retry_clock());
}

std::string loader_list_url(const std::string& minecraft_version) {
  return fabric_meta_base() + "/versions/loader/" + minecraft_version;
}

// The base for both exception reports in this file; the list fetch adds its network probe to it.
exceptions::ExceptionContext fabric_context(const std::string& minecraft_version) {
  exceptions::ExceptionContext c;
  c.minecraft_version = minecraft_version;
  c.mod_loader = "Fabric";
  return c;
}

// The download items of a profile document's `libraries`.
Result<std::vector<downloading::DownloadItem>> library_items(const Value& profile, const stdfs::path& libraries) {
  std::vector<downloading::DownloadItem> items;
  // A profile without a usable `libraries` array gives an empty list, not an error, and the
  // installer then skips the download step.
  if (!profile.is_object() || !profile.contains("libraries") || !profile["libraries"].is_array()) return items;
  for (const Value& lib : profile["libraries"]) {
    if (!lib.is_object()) continue;
    auto name = lib.find("name");
    auto url = lib.find("url");
    // An entry without a text name and url, or with a name that does not split into a coordinate,
    // is passed over and the rest still go in.
    if (name == lib.end() || url == lib.end() || !name->is_string() || !url->is_string()) continue;
    auto coord = split_coordinate(name->get<std::string>());
    if (!coord) continue;
    // The Maven repository layout: "net.fabricmc:fabric-loader:0.15.0" becomes
    // "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar". The same text is used for the
    // download address and for the place on disk.
    const std::string rel = fmt::format("{}/{}/{}/{}-{}.jar", coord->group_path(), coord->artifact, coord->version,
                                        coord->artifact, coord->version);
    auto target = relative_path_under(libraries, rel);
    // Stricter than the skips above: a path that does not stay under the libraries folder fails
    // the whole installation.
    if (!target) return fail("Refused library path {} in Fabric profile: {}", rel, target.error());
    downloading::DownloadItem item;
    item.name = name->get<std::string>();
    // Joined without a separator, so the entry's url has to end with a slash.
    item.url = url->get<std::string>() + rel;
    item.path = *target;
    // Hash and size are optional. A value of the wrong type, such as a negative size, is treated
    // as absent and the item is still downloaded.
    if (auto sha1 = lib.find("sha1"); sha1 != lib.end() && sha1->is_string())
      item.expected_sha1 = sha1->get<std::string>();
    if (auto size = lib.find("size"); size != lib.end() && size->is_number_unsigned())
      item.expected_size = size->get<uint64_t>();
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::string fabric_meta_base() { return net::url(net::Endpoint::FabricMeta, "/v2"); }

// Loader "0.15.0" for Minecraft "1.20.1" gives "fabric-loader-0.15.0-1.20.1". fabric_installed_as
// recognises folders by this shape, so the two have to change together.
std::string fabric_version_id(const std::string& loader_version, const std::string& minecraft_version) {
  return fmt::format("{}{}-{}", kFabricVersionPrefix, loader_version, minecraft_version);
}

// The loader version in the middle is not looked at, so a folder of any loader version counts. The
// dash in front of the game version matters: without it "20.1" would match a folder ending in
// "-1.20.1".
bool fabric_installed_as(std::string_view folder, std::string_view minecraft_version) {
  return folder.starts_with(kFabricVersionPrefix) && folder.ends_with("-" + std::string(minecraft_version));
}

Result<LoaderChoice> pick_fabric_loader(const Value& list) {
  if (!list.is_array()) return fail("Invalid Fabric API response format");
  // The list's own order decides; versions are not compared. With 0.16.0 unstable followed by
  // 0.15.9 stable the answer is 0.15.9 with `stable` true; were neither stable, it would be 0.16.0
  // with `stable` false.
  for (const Value& entry : list) {
    if (!entry.is_object() || !entry.contains("loader") || !entry["loader"].is_object()) continue;
    const Value& loader = entry["loader"];
    auto stable = loader.find("stable");
    auto version = loader.find("version");
    if (stable != loader.end() && stable->is_boolean() && stable->get<bool>() && version != loader.end() &&
        version->is_string())
      return LoaderChoice{version->get<std::string>(), true};
  }
  // Only the first entry is considered here. If it has no text version the search fails, even when
  // a later entry has one.
  if (!list.empty() && list[0].is_object() && list[0].contains("loader") && list[0]["loader"].is_object()) {
    const Value& loader = list[0]["loader"];
    if (auto version = loader.find("version"); version != loader.end() && version->is_string())
      return LoaderChoice{version->get<std::string>(), false};
  }
  return fail("No Fabric loader versions found");
}

Result<std::string> fetch_latest_fabric_loader(const std::string& minecraft_version) {
  const std::string url = loader_list_url(minecraft_version);
  log::info(kLogTarget, "Fetching Fabric loader versions from: {}", log::cut(url));
  auto list = request_loader_list(url, {});
  if (!list) {
    // The probe runs only once the retries are used up. Its summary goes into the report's
    // metadata, while the log and the caller get the plain message.
    const std::string probe = network::probe_summary(net::host(net::Endpoint::FabricMeta), url);
    std::string message =
        fmt::format("Failed to fetch Fabric versions after {} attempts: {}", kReportedAttempts, list.error());
    log::error(kLogTarget, "{}", message);
    auto context = fabric_context(minecraft_version);
    context.set_metadata(Value{{"network_diag", probe}});
    (void)exceptions::report_exception("Mods", "fetchFabricVersions", message, std::move(context));
    return fail(std::move(message));
  }
  CV_ASSIGN(LoaderChoice choice, pick_fabric_loader(*list));
  if (choice.stable) log::info(kLogTarget, "Found stable Fabric loader version: {}", choice.version);
  return choice.version;
}

Result<std::string> install_fabric_loader(const std::string& minecraft_version, Progress progress) {
  // Declared first, so it is held through every return below. It is built from the loader and the
  // Minecraft version.
  InstallLock lock(kFabric, minecraft_version);
  const stdfs::path game_dir = platform::game_data_dir();
  log::info(kLogTarget, "Installing Fabric for Minecraft {} to {}", log::cut(minecraft_version), fs::display(game_dir));
  emit_loader_install_progress(progress, "Fetching Fabric loader info...", 0, "fabric-loader");

  // The callback holds its own copy of `progress`. Retries are reported at 0 percent, the value
  // already shown, so the bar does not move while they run.
  auto list = request_loader_list(loader_list_url(minecraft_version), [progress](uint32_t n, uint32_t budget) {
    emit_loader_install_progress(progress, fmt::format("Retrying Fabric fetch ({}/{})...", n, budget), 0,
                                 "fabric-loader");
  });
  // Returned directly, without the probe and the exception report that fetch_latest_fabric_loader
  // makes for the same failure.
  if (!list) return fail("Failed to fetch Fabric versions after {} attempts: {}", kReportedAttempts, list.error());
  CV_ASSIGN(LoaderChoice choice, pick_fabric_loader(*list));
  log::info(kLogTarget, "Found Fabric loader version: {}", choice.version);

  const std::string id = fabric_version_id(choice.version, minecraft_version);
  emit_loader_install_progress(progress, "Downloading Fabric profile...", 20, id);

  const std::string profile_url =
      fmt::format("{}/versions/loader/{}/{}/profile/json", fabric_meta_base(), minecraft_version, choice.version);
  log::info(kLogTarget, "Downloading Fabric profile from: {}", profile_url);
  // Called on the spot so that CV_ASSIGN returns from the lambda and not from the installer: a
  // client that cannot be built is then logged and reported just like a failed download.
  auto profile = [&]() -> Result<Value> {
    CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::Catalogue)));
    return net::http_get_json_with_retry<Value>(
        *client, profile_url, "Fabric profile", meta_options([progress](uint32_t n, uint32_t budget) {
          emit_loader_install_progress(progress, fmt::format("Retrying Fabric profile download ({}/{})...", n, budget),
                                       20, "fabric-profile");
        }),
        read_value, loader_retry_clock());
  }();
  if (!profile) {
    std::string message = fmt::format("Failed to download Fabric profile: {}", profile.error());
    log::error(kLogTarget, "{}", message);
    (void)exceptions::report_exception("Mods", "downloadFabricProfile", message, fabric_context(minecraft_version));
    return fail(std::move(message));
  }

  // The folder is made only once the profile has arrived, so a failed download leaves no new
  // version folder behind.
  auto version_dir = child_path(game_dir / "versions", id);
  if (!version_dir) return fail("Failed to create version directory: {}", version_dir.error());
  if (auto st = fs::create_dirs(*version_dir); !st) return fail("Failed to create version directory: {}", st.error());
  // Folder and file carry the same id because the launch code opens versions/<id>/<id>.json.
  CV_TRY(write_version_json(*version_dir / (id + ".json"), *profile, "Failed to serialize profile: {}",
                            "Failed to write profile: {}"));

  emit_loader_install_progress(progress, "Downloading Fabric libraries...", 40, "libraries");
  CV_ASSIGN(auto items, library_items(*profile, game_dir / "libraries"));
  if (!items.empty()) {
    const LibraryBatch batch{"Fabric", 40, true, "downloadFabricLibraries", net::url(net::Endpoint::FabricMaven, "/")};
    CV_TRY(download_loader_libraries(std::move(items), batch, minecraft_version, progress));
  }

  const stdfs::path jar = *version_dir / (id + ".jar");
  // A jar already in place is kept. An absent vanilla jar is not an error and the installation
  // completes without the copy; only a copy that was tried and failed ends it.
  if (!path_exists(jar)) {
    if (auto vanilla_dir = child_path(game_dir / "versions", minecraft_version); vanilla_dir) {
      const stdfs::path vanilla_jar = *vanilla_dir / (minecraft_version + ".jar");
      if (path_exists(vanilla_jar)) {
        if (auto st = copy_file_into_place(vanilla_jar, jar); !st)
          return fail("Failed to copy vanilla JAR for Fabric: {}", st.error());
      }
    }
  }

  emit_loader_install_progress(progress, "Fabric installed successfully!", 100, "complete");
  // The same id that names the folder, so the caller can launch the new version by it.
  return id;
}

}  // namespace corvalith::commands::loaders
