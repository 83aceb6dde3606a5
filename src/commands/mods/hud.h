// The maker's HUD mod as the file server publishes it: one JAR per supported HUD version, each
// with an MD5 file beside it. What every road that installs the HUD shares: the table of
// builds and the choice of one for a game version and loader, the addresses, the cache folder,
// the digests and the download into the cache.
//
// The JAR is code the game runs, so it comes over https only (the files base included: plain
// http is refused, loopback too), and it enters the cache only after its MD5 matched the
// published one (compared without regard to letter case). Every download goes to a staging
// file of its own beside the cached JAR and is renamed onto it once verified; downloads of one
// HUD version claim the cached JAR in the mod download's in-flight set, so a second one waits
// for the first and takes its JAR when that is the published one.
//
// Links. The cache folder and what is in it are used through its handle (core/folder.h): a
// `hud-cache` that is a link is refused ("Failed to create cache directory: {}" with the
// system's text) and left alone, a link at the cached JAR's name is never read and is replaced
// by the next verified download, and a download lands in a folder of its own made inside the
// cache for it, reached through the handle.
//
// No state in memory besides that claim; the files base is read from the environment at each
// fetch and download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::commands::mods {

// One build. Only the build for Forge carries a loader suffix ("1.8.9-forge"); the others are
// Fabric mods and run on nothing else.
struct HudBuild {
  std::string_view version;       // the HUD version, as in the file names
  std::string_view loader;        // the loader table's key of the loader it runs on
  std::string_view game_version;  // the game version it targets
};

// The display name of the loader a build runs on ("Fabric").
std::string_view hud_loader_title(const HudBuild& build);

// The builds in table order (the order of the listing, the matching and the sync).
const std::vector<HudBuild>& hud_builds();
std::vector<std::string> supported_hud_versions();

// The build made for a game version, whatever the loader: the first whose game version equals
// it or, followed by a dot, is a prefix of it ("26.1" for 26.1.2; nothing for 1.21.10).
const HudBuild* hud_build_for_game(std::string_view game_version);

// The HUD version for a game version and loader: a build for the game version whose loader is
// the given one (texts compared exactly). None otherwise.
std::optional<std::string> hud_version_for(std::string_view game_version, const std::optional<std::string>& loader);

// Why hud_version_for gives none: "No HUD mod available for {} (loader: {})", with the cause
// after a colon when a build exists for the game version but runs on another loader.
std::string no_hud_reason(std::string_view game_version, const std::optional<std::string>& loader);

// CORVALITH_FILES_URL when set (a trailing "/" removed), else the maker's file server followed
// by "/corvalith-hud".
std::string hud_files_base();

// "corvalith-hud-{v}-latest.jar", in the cache and in a profile's mods folder alike.
std::string hud_jar_name(std::string_view hud_version);
// `hud-cache` in the game data folder (not created here), and the cached JAR in it.
std::filesystem::path hud_cache_dir();
std::filesystem::path hud_cache_path(std::string_view hud_version);
// `hud-cache`, opened below the game data folder without following a link, created when
// missing. "Failed to create cache directory: {}".
Result<fs::Folder> open_hud_cache();

// The address of the MD5 file or the JAR, with a fresh random version-4 UUID as `v`, so no two
// requests share an address. "Refused HUD files address {}: only https is allowed", or
// "Invalid HUD files address {}: {}" when the text is no address.
Result<std::string> hud_md5_url(std::string_view hud_version);
Result<std::string> hud_jar_url(std::string_view hud_version);

// The MD5 of a whole file in lower-case hexadecimal; "Failed to open file: {}" or
// "Failed to read file: {}".
Result<std::string> md5_file_hex(const std::filesystem::path& path);
// The same for a regular file directly in `dir`, never through a link (a link, a FIFO or a
// folder fails with "Failed to open file: {}").
Result<std::string> md5_in_folder(const fs::Folder& dir, std::string_view name);

// The published digest, lower-cased: the first whitespace-delimited token of the MD5 file,
// which must be 32 hexadecimal digits. One GET on the caller's client, https only, 10 s.
// "Failed to fetch MD5: {}", "MD5 fetch failed with status: {}", "Failed to read MD5 response:
// {}", "Invalid MD5 file format", "Invalid MD5 hash length: {}", "Invalid MD5 hash: {}".
Result<std::string> fetch_remote_hud_md5(const net::HttpClient& client, std::string_view hud_version);

// Makes the cached JAR of `hud_version` the one whose MD5 is `md5` (lower case): nothing to do
// when the cache holds it already; otherwise downloads, checks and moves it into the cache.
// Answers whether this call downloaded it. Blocking. Errors: the address refusals,
// "Failed to create cache directory: {}", "Failed to create downloader: {}",
// "Failed to download HUD mod after retries: {}" (after retries), "Failed to download HUD mod:
// {}" (a failure that was final at once, such as a 404; both handed first, with a network
// diagnosis, to the exception reporter), "Downloaded HUD mod too small, possibly corrupted",
// "Failed to verify download: {}", "Downloaded file hash mismatch: {} != {}", "Failed to move
// HUD mod into the cache: {}". On any error the cache keeps what it held.
Result<bool> ensure_hud_cached(std::string_view hud_version, const std::string& md5);

}  // namespace corvalith::commands::mods
