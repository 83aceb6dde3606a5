/*
 * Installs Forge from an installer JAR held in memory and tells whether a copy is installed.
 * install_forge_loader drives the work: it fetches the checked installer, takes versionInfo out of
 * install_profile.json, writes it as the version JSON and passes its library list to
 * download_libraries. There forge_library turns an entry into a download address and a relative
 * path, and the shared library batch fetches what is not on disk yet. The client jar comes last,
 * copied from the vanilla version. An InstallLock covers the sequence from before the first
 * download to the return.
 */
#include "commands/loaders/forge.h"

#include <nlohmann/json.hpp>

#include "commands/loaders/library_batch.h"
#include "commands/loaders/loader_state.h"
#include "commands/loaders/loader_support.h"
#include "commands/loaders/loader_traits.h"
#include "commands/loaders/loaders.h"
#include "commands/loaders/progress.h"
#include "commands/loaders/vanilla_base.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "downloading/download_manager.h"
#include "net/endpoints.h"
#include "net/http_presets.h"
#include "platform/platform.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

// The installer from the Forge Maven, checked against the digest published beside it.
Result<std::string> fetch_installer(const net::HttpClient& client) {
  return fetch_checked_installer(client, net::url(net::Endpoint::ForgeMaven, kForgeInstallerPath), "Forge");
}

// The two ZIP failures get different texts. `opened` is false when the bytes cannot be read as an
// archive, and true when the archive was readable but the entry was absent, unreadable or over the
// limit. The limit is read_zip_entry's default, 8 MiB.
Result<Value> read_install_profile(const std::string& installer) {
  auto entry = read_zip_entry(installer, "install_profile.json");
  if (auto* e = std::get_if<ZipEntryError>(&entry)) {
    if (!e->opened) return fail("Failed to open Forge installer as ZIP: {}", e->cause);
    return fail("Failed to find install_profile.json in Forge installer: {}", e->cause);
  }
  auto parsed = parse_json(std::get<std::string>(entry));
  if (!parsed) return fail("Failed to parse Forge install_profile.json: {}", parsed.error());
  return Value(*parsed);
}

Status download_libraries(const Value& version_info, const stdfs::path& libraries, const std::string& v,
                          Progress progress) {
  // An absent or non-array `libraries` means there is nothing to fetch and counts as success. The
  // test must come before the indexing, because operator[] on a const JSON object requires the key
  // to exist.
  if (!version_info.contains("libraries") || !version_info["libraries"].is_array()) return {};
  const std::string default_base = net::url(net::Endpoint::Libraries, "/");
  std::vector<downloading::DownloadItem> items;
  for (const Value& lib : version_info["libraries"]) {
    auto library = forge_library(lib, default_base);
    if (!library) continue;
    auto target = relative_path_under(libraries, library->path);
    // The path is built from text in the downloaded profile. One that relative_path_under refuses
    // ends the installation, whereas an entry that forge_library skips is merely passed over.
    if (!target) return fail("Refused library path {} in Forge profile: {}", library->path, target.error());
    // Files already on disk stay out of the batch, so a repeated installation downloads just the
    // missing ones.
    if (path_exists(*target)) continue;
    downloading::DownloadItem item;
    item.name = library->name;
    item.url = library->url;
    item.path = *target;
    item.expected_sha1 = library->sha1;
    items.push_back(std::move(item));
  }
  if (items.empty()) return {};

  // The band starts at 50, the value reported just before this step, and ends at 90, which leaves
  // the final 100 to install_forge_loader.
  const LibraryBatch batch{"Forge", 50, false, "downloadForgeLibraries", net::url(net::Endpoint::ForgeMaven, "/")};
  return download_loader_libraries(std::move(items), batch, v, progress);
}

}  // namespace

Result<std::string> get_forge_version(const std::string& minecraft_version) {
  // Answered from constants, without disk or network. install_forge_loader returns the id found in
  // the installer's profile instead.
  if (minecraft_version != kForgeMinecraftVersion)
    return fail("Forge is not supported for Minecraft {}", minecraft_version);
  return std::string(kForgeVersionId);
}

std::optional<ForgeLibrary> forge_library(const Value& lib, std::string_view default_base) {
  if (!lib.is_object() || !lib.contains("name") || !lib["name"].is_string()) return std::nullopt;
  // One "disallow" rule drops the library, whatever else that rule or its neighbours say.
  if (auto rules = lib.find("rules"); rules != lib.end() && rules->is_array()) {
    for (const Value& rule : *rules)
      if (rule.is_object() && rule.contains("action") && rule["action"] == "disallow") return std::nullopt;
  }
  const std::string name = lib["name"].get<std::string>();
  auto coord = split_coordinate(name);
  if (!coord) return std::nullopt;
  const std::string group_path = coord->group_path();
  const std::string file = fmt::format("{}-{}.jar", coord->artifact, coord->version);
  // The main Forge jar has one name on the server and another on disk. For
  // net.minecraftforge:forge:1.8.9-11.15.1.2318-1.8.9 the address ends in
  // forge-1.8.9-11.15.1.2318-1.8.9-universal.jar, while the local path ends in the same name
  // without "-universal". Other libraries use one name for both.
  const bool universal = coord->group == "net.minecraftforge" && coord->artifact == "forge";
  const std::string remote_file =
      universal ? fmt::format("{}-{}-universal.jar", coord->artifact, coord->version) : file;
  const std::string remote_path = fmt::format("{}/{}/{}/{}", group_path, coord->artifact, coord->version, remote_file);

  std::string base(default_base);
  // An entry's own `url` replaces the default base. Trailing slashes are stripped from either, so
  // the join below can add exactly one.
  if (auto url = lib.find("url"); url != lib.end() && url->is_string()) base = url->get<std::string>();
  while (!base.empty() && base.back() == '/') base.pop_back();
  ForgeLibrary out;
  out.name = name;
  // remote_path starts with "/" when the group is empty: ":a:1" gives "/a/1/a-1.jar". No second
  // slash is added then.
  out.url = remote_path.front() == '/' ? base + remote_path : base + "/" + remote_path;
  out.path = fmt::format("{}/{}/{}/{}", group_path, coord->artifact, coord->version, file);
  // The first checksum is taken as the SHA-1 and later ones are not read. Without a text in first
  // place `sha1` stays unset.
  if (auto sums = lib.find("checksums");
      sums != lib.end() && sums->is_array() && !sums->empty() && (*sums)[0].is_string())
    out.sha1 = (*sums)[0].get<std::string>();
  return out;
}

// The "-forge" right after the version keeps versions with a common start apart:
// "1.8.9-forge1.8.9" matches 1.8.9 but not 1.8, which would need "1.8-forge".
bool forge_installed_as(std::string_view folder, std::string_view minecraft_version) {
  return folder.starts_with(std::string(minecraft_version) + "-forge");
}

bool is_forge_installed(const std::string& minecraft_version) {
  const stdfs::path versions = platform::game_data_dir() / "versions";
  std::error_code ec;
  // Opened just to learn and log why the folder cannot be read, since list_names answers an empty
  // list without a reason.
  stdfs::directory_iterator probe(versions, ec);
  if (ec) {
    log::error(kLogTarget, "Failed to read versions directory: {}", fs::os_error(ec));
    return false;
  }
  for (const std::string& name : list_names(versions)) {
    if (!forge_installed_as(name, minecraft_version)) continue;
    return path_exists(versions / name / (name + ".json"));
  }
  return false;
}

Result<std::string> install_forge_loader(const std::string& v, Progress progress) {
  if (v != kForgeMinecraftVersion) return fail("Forge is not supported for Minecraft {}", v);
  // Taken before the first download and released on every return, including the early error
  // returns, so a second Forge installation of this version waits here.
  InstallLock lock(kForge, v);
  const stdfs::path game_dir = platform::game_data_dir();
  log::info(kLogTarget, "Installing Forge {} for Minecraft {}", kForgeVersion, v);
  emit_loader_install_progress(progress, "Downloading Forge installer...", 0, "forge-installer");

  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::Installer)));
  CV_ASSIGN(std::string installer, fetch_installer(*client));

  emit_loader_install_progress(progress, "Extracting Forge version data...", 30, "install_profile.json");
  CV_ASSIGN(Value profile, read_install_profile(installer));
  if (!profile.is_object() || !profile.contains("versionInfo"))
    return fail("Forge installer missing versionInfo section");
  // A reference into `profile`, which must therefore stay alive and unchanged until the libraries
  // are done.
  const Value& version_info = profile["versionInfo"];
  if (!version_info.is_object() || !version_info.contains("id") || !version_info["id"].is_string())
    return fail("Forge versionInfo missing id field");
  const std::string id = version_info["id"].get<std::string>();
  log::info(kLogTarget, "Forge version ID from installer: {}", id);

  // The id comes from the downloaded document, so child_path has to accept it before it names a
  // folder. A refusal ends the installation before this function has written a file.
  auto version_dir = child_path(game_dir / "versions", id);
  if (!version_dir) return fail("Failed to create Forge version directory: {}", version_dir.error());
  if (auto st = fs::create_dirs(*version_dir); !st)
    return fail("Failed to create Forge version directory: {}", st.error());
  CV_TRY(write_version_json(*version_dir / (id + ".json"), version_info, "Failed to serialize Forge profile: {}",
                            "Failed to write Forge profile: {}"));

  emit_loader_install_progress(progress, "Downloading Forge libraries...", 50, "libraries");
  CV_TRY(download_libraries(version_info, game_dir / "libraries", v, progress));

  const stdfs::path forge_jar = *version_dir / (id + ".jar");
  // The Forge version folder gets its own copy of the vanilla client under the Forge id, from
  // 1.8.9/1.8.9.jar to <id>/<id>.jar. An existing copy is kept, and then the vanilla version is
  // not needed at all.
  if (!path_exists(forge_jar)) {
    const stdfs::path vanilla_jar = game_dir / "versions" / v / (v + ".jar");
    if (!path_exists(vanilla_jar)) {
      log::info(kLogTarget, "Vanilla version {} not found, downloading before Forge install", v);
      if (auto st = download_vanilla_for_loader(v, game_dir, *client); !st)
        return fail("Failed to download vanilla version {} required by Forge: {}", v, st.error());
    }
    if (path_exists(vanilla_jar)) {
      if (auto st = copy_file_into_place(vanilla_jar, forge_jar); !st)
        return fail("Failed to copy vanilla JAR for Forge: {}", st.error());
    }
  }

  emit_loader_install_progress(progress, "Forge installed successfully!", 100, "complete");
  return id;
}

}  // namespace corvalith::commands::loaders
