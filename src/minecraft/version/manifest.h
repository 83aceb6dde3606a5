// The game publisher's version manifest (version_manifest_v2.json) as records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace corvalith::minecraft::version {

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

Result<VersionManifest> parse_version_manifest(std::string_view text);
// The five published keys of each entry, in order.
Json version_manifest_to_json(const VersionManifest& m);

}  // namespace corvalith::minecraft::version
