// The game publisher's version manifest: the fetch from the primary then the
// fallback metadata endpoint, and the cached copy in the game data folder, which is served
// only when both endpoints fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "minecraft/version/manifest.h"
#include "net/http.h"

namespace corvalith::commands::downloader {

// roaming application data / ".corvalith"; not created here.
std::filesystem::path game_data_dir();
std::filesystem::path cached_manifest_path();
void save_cached_manifest(std::string_view text);
std::optional<minecraft::version::VersionManifest> load_cached_manifest();

// "/mc/game/version_manifest_v2.json" on the primary endpoint.
std::string primary_manifest_url();

// The one client for the metadata endpoints (manifest and version documents): the version list
// and every install reuse its connections and TLS sessions while they are fresh.
Result<const net::HttpClient*> metadata_client();

// Primary, then fallback, each through the retrying JSON request; the body is cached after
// a success; the cache is served only when both fail. Blocks the calling task.
Result<minecraft::version::VersionManifest> fetch_version_manifest();
Result<minecraft::version::VersionManifest> fetch_version_manifest(const net::HttpClient& client);

}  // namespace corvalith::commands::downloader
