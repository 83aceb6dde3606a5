#include "commands/downloader/manifest.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "commands/downloader/seams.h"
#include "core/fs.h"
#include "core/log.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/json_request.h"
#include "platform/platform.h"

namespace corvalith::commands::downloader {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";
constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

Result<LatestVersions> read_latest(const jr::Node& n) {
  LatestVersions l;
  jr::ObjectReader r(n, "struct LatestVersions");
  r.required("release", l.release);
  r.required("snapshot", l.snapshot);
  CV_TRY(r.finish());
  return l;
}

Result<VersionInfo> read_version_info(const jr::Node& n) {
  VersionInfo v;
  jr::ObjectReader r(n, "struct VersionInfo");
  r.required("id", v.id);
  r.required("type", v.type);
  r.required("url", v.url);
  r.required("time", v.time);
  r.required("releaseTime", v.releaseTime);
  // Not one of the record's keys: taken when it is a digest-like text, ignored otherwise.
  r.custom("sha1", false, [&v](const jr::Node& s) -> Status {
    if (s.kind == jr::Node::Kind::String) v.sha1 = s.text;
    return {};
  });
  CV_TRY(r.finish());
  return v;
}

}  // namespace

Result<VersionManifest> read_version_manifest(const jr::Node& n) {
  VersionManifest m;
  jr::ObjectReader r(n, "struct VersionManifest");
  r.custom("latest", true, [&m](const jr::Node& l) -> Status {
    CV_ASSIGN(m.latest, read_latest(l));
    return {};
  });
  r.custom("versions", true, [&m](const jr::Node& list) -> Status {
    CV_ASSIGN(m.versions, jr::read_list<VersionInfo>(list, read_version_info));
    return {};
  });
  CV_TRY(r.finish());
  return m;
}

Result<VersionManifest> parse_version_manifest(std::string_view text) {
  CV_ASSIGN(auto tree, jr::parse(text));
  return read_version_manifest(*tree);
}

Json version_manifest_to_json(const VersionManifest& m) {
  Json j = Json::object();
  Json latest = Json::object();
  latest["release"] = m.latest.release;
  latest["snapshot"] = m.latest.snapshot;
  j["latest"] = std::move(latest);
  Json versions = Json::array();
  for (const auto& v : m.versions) {
    Json e = Json::object();
    e["id"] = v.id;
    e["type"] = v.type;
    e["url"] = v.url;
    e["time"] = v.time;
    e["releaseTime"] = v.releaseTime;
    versions.push_back(std::move(e));
  }
  j["versions"] = std::move(versions);
  return j;
}

std::filesystem::path game_data_dir() { return platform::game_data_dir(); }

std::filesystem::path cached_manifest_path() {
  return game_data_dir() / "cache" / "version_manifest_v2.json";
}

std::string primary_manifest_url() {
  return net::url(net::Endpoint::MetadataPrimary, kManifestPath);
}

void save_cached_manifest(std::string_view text) {
  auto path = cached_manifest_path();
  (void)fs::create_dirs(path.parent_path());
  // Written beside and renamed, so a concurrent fetch never leaves a torn cache.
  if (auto st = fs::write_file_atomic(path, text); !st) {
    log::warn(kTarget, "Failed to cache version manifest: {}", st.error());
  } else {
    log::debug(kTarget, "Cached version manifest to {}", path.string());
  }
}

std::optional<VersionManifest> load_cached_manifest() {
  auto path = cached_manifest_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    auto now = std::filesystem::file_time_type::clock::now();
    if (mtime < now) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
      if (age > 86400) {
        log::debug(kTarget, "Cached manifest is {} hours old, will try fresh fetch first", age / 3600);
      }
    }
  }
  auto text = fs::read_file(path);
  if (!text) {
    log::warn(kTarget, "Failed to read cached manifest: {}", text.error());
    return std::nullopt;
  }
  auto manifest = parse_version_manifest(*text);
  if (!manifest) {
    log::warn(kTarget, "Failed to parse cached manifest: {}", manifest.error());
    return std::nullopt;
  }
  log::info(kTarget, "Loaded version manifest from cache");
  return std::move(manifest).value();
}

Result<VersionManifest> fetch_version_manifest() {
  net::HttpClientConfig preset;
  preset.timeout = std::chrono::seconds(60);
  preset.connect_timeout = std::chrono::seconds(15);
  preset.pool_idle_timeout = std::chrono::seconds(30);
  preset.max_idle_per_host = 10;
  preset.http1_only = true;
  CV_ASSIGN(auto client, net::build_http_client(preset));

  net::JsonRetryOptions options;
  options.max_retries = 3;
  options.pace_first_request = false;
  options.long_regional_delays = true;
  options.detect_network_filter = true;

  struct EndpointUse {
    net::Endpoint endpoint;
    std::string_view label;
  };
  const EndpointUse endpoints[] = {{net::Endpoint::MetadataPrimary, "Version manifest"},
                                   {net::Endpoint::MetadataFallback, "Version manifest (fallback)"}};
  std::vector<std::string> errors;
  for (const auto& e : endpoints) {
    auto got = net::http_get_json_with_retry_and_body<VersionManifest>(
        *client, net::url(e.endpoint, kManifestPath), e.label, options, parse_version_manifest,
        download_retry_clock());
    if (got) {
      save_cached_manifest(got->second);
      return std::move(got->first);
    }
    log::warn(kTarget, "{} failed: {}", e.label, got.error());
    errors.push_back(fmt::format("{}: {}", e.label, got.error()));
  }

  log::warn(kTarget, "Failed to fetch version manifest from all endpoints after retries. Trying cached manifest...");
  log::warn(kTarget, "Network diagnostics for manifest failure: {}",
            probe_summary_line(net::host(net::Endpoint::MetadataPrimary), primary_manifest_url()));
  if (auto cached = load_cached_manifest()) {
    log::info(kTarget, "Using cached version manifest as fallback after network failure");
    return std::move(*cached);
  }
  return fail("Failed to fetch version manifest: {}. Check your internet connection.",
              fmt::join(errors, " | "));
}

}  // namespace corvalith::commands::downloader
