// The game publisher's version manifest: records, the fetch from the primary then the
// fallback metadata endpoint, and the cached copy in the game data folder, which is served
// only when both endpoints fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::commands::downloader {

struct LatestVersions {
  std::string release;
  std::string snapshot;
};

struct VersionInfo {
  std::string id;
  std::string type;
  std::string url;
  std::string time;
  std::string releaseTime;
  // The digest of the version document when the manifest gives one; checked after the
  // fetch, never written into command answers.
  std::optional<std::string> sha1;
};

struct VersionManifest {
  LatestVersions latest;
  std::vector<VersionInfo> versions;
};

Result<VersionManifest> read_version_manifest(const jr::Node& node);
Result<VersionManifest> parse_version_manifest(std::string_view text);
// The five published keys of each entry, in order.
Json version_manifest_to_json(const VersionManifest& m);

// roaming application data / ".corvalith"; not created here.
std::filesystem::path game_data_dir();
std::filesystem::path cached_manifest_path();
void save_cached_manifest(std::string_view text);
std::optional<VersionManifest> load_cached_manifest();

// "/mc/game/version_manifest_v2.json" on the primary endpoint.
std::string primary_manifest_url();

// Primary, then fallback, each through the retrying JSON request; the body is cached after
// a success; the cache is served only when both fail. Blocks the calling task.
Result<VersionManifest> fetch_version_manifest();

}  // namespace corvalith::commands::downloader
