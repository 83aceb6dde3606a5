/*
 * Obtains the parsed version manifest over HTTP or, when that fails, from disk.
 * fetch_version_manifest hands parse_version_manifest to the retrying request and receives the raw
 * body beside the parsed value; that raw text goes to save_cached_manifest, and
 * load_cached_manifest later runs it through the same parser. Requests use the process-wide client
 * from metadata_client unless the caller passes its own. Cache errors are logged and never
 * returned as errors.
 */
#include "commands/downloader/manifest.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "commands/downloader/seams.h"
#include "core/fs.h"
#include "core/log.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/http_presets.h"
#include "net/json_request.h"
#include "platform/platform.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";
constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

}  // namespace

std::filesystem::path game_data_dir() { return platform::game_data_dir(); }

std::filesystem::path cached_manifest_path() { return game_data_dir() / "cache" / "version_manifest_v2.json"; }

std::string primary_manifest_url() { return net::url(net::Endpoint::MetadataPrimary, kManifestPath); }

// A failed write costs only the cached copy: it is logged and the caller, which already holds a
// parsed manifest, is not told.
void save_cached_manifest(std::string_view text) {
  auto path = cached_manifest_path();
  (void)fs::create_dirs(path.parent_path());
  // Written beside and renamed, so a concurrent fetch never leaves a torn cache; a cache
  // need not be flushed, and an unchanged one is not written at all.
  if (auto st = fs::write_file_atomic(path, text, {.durable = false, .unless_same = true}); !st) {
    log::warn(kTarget, "Failed to cache version manifest: {}", st.error());
  } else {
    log::debug(kTarget, "Cached version manifest to {}", path.string());
  }
}

// Age never rejects the file; it only produces a debug line. An absent, unreadable or unparsable
// file gives nullopt, so the caller sees one kind of "no cache".
std::optional<VersionManifest> load_cached_manifest() {
  auto path = cached_manifest_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    auto now = std::filesystem::file_time_type::clock::now();
    // A modification time in the future would give a negative age, so it is passed over.
    if (mtime < now) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
      // 86400 seconds is one day: a file 90000 seconds old is logged as 25 hours old, one exactly
      // a day old is not logged.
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

Result<const net::HttpClient*> metadata_client() {
  // Never destroyed: a task may still be fetching while the program exits.
  static const auto* client = new Result<std::unique_ptr<net::HttpClient>>(
      net::build_http_client(net::client_preset(net::ClientPreset::Metadata)));
  // The static keeps a failed build as well, so later calls return the same error without trying
  // again.
  if (!*client) return Error{client->error()};
  return client->value().get();
}

Result<VersionManifest> fetch_version_manifest() {
  CV_ASSIGN(const net::HttpClient* client, metadata_client());
  return fetch_version_manifest(*client);
}

Result<VersionManifest> fetch_version_manifest(const net::HttpClient& client) {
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
  // Order matters: the first endpoint that succeeds ends the loop. `body` is declared inside it,
  // so text from a failed endpoint cannot reach the cache.
  for (const auto& e : endpoints) {
    std::string body;
    auto got =
        net::http_get_json_with_retry<VersionManifest>(client, net::url(e.endpoint, kManifestPath), e.label, options,
                                                       parse_version_manifest, download_retry_clock(), &body);
    if (got) {
      save_cached_manifest(body);
      return std::move(*got);
    }
    log::warn(kTarget, "{} failed: {}", e.label, got.error());
    errors.push_back(fmt::format("{}: {}", e.label, got.error()));
  }

  log::warn(kTarget, "Failed to fetch version manifest from all endpoints after retries. Trying cached manifest...");
  // The probe runs before the cache is tried, so its result is logged even when the cache then
  // serves the manifest.
  log::warn(kTarget, "Network diagnostics for manifest failure: {}",
            probe_summary_line(net::host(net::Endpoint::MetadataPrimary), primary_manifest_url()));
  if (auto cached = load_cached_manifest()) {
    log::info(kTarget, "Using cached version manifest as fallback after network failure");
    return std::move(*cached);
  }
  // Both endpoint errors appear in one message, each with its label and separated by " | ".
  return fail("Failed to fetch version manifest: {}. Check your internet connection.", fmt::join(errors, " | "));
}

}  // namespace corvalith::commands::downloader
