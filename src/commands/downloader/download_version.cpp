/*
 * Runs a version download from the manifest lookup to the last asset, each step filling
 * DownloadFlowState for the next. The details name the client JAR and the asset index, and the
 * parsed index feeds the batches that come last. Steps reach the page through download-progress
 * events and the caller through the returned Status. The marker files are switched between steps
 * in a fixed order, because the scan for installed versions judges a folder by them.
 * download_version holds the process-wide slot around all this; download_version_flow does not
 * take it itself.
 */
#include "commands/downloader/download_version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "commands/downloader/download_state.h"
#include "commands/downloader/seams.h"
#include "core/ascii.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "downloading/download_manager.h"
#include "downloading/parallel_downloader.h"
#include "downloading/robust_downloader.h"
#include "net/checksum.h"
#include "net/endpoints.h"
#include "net/json_request.h"

namespace corvalith::commands::downloader {

using namespace minecraft::version;

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";

Value metadata_of(std::initializer_list<std::pair<const char*, Value>> entries) {
  Value m = Value::object();
  for (const auto& [k, v] : entries) m[k] = v;
  return m;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the search text is
  // not replaced again: "a" to "aa" turns "bab" into "baab" and stops.
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// A file that could not be written locally: a local failure like a folder that cannot be
// made, so neither a network diagnosis nor a report; the event and the player's text.
Status fail_to_write(const downloading::WriteFailure& where, uint64_t current) {
  const std::string message = downloading::write_failure_text(where);
  log::error(kTarget, "{}", message);
  emit_download_failure(current, message, downloading::write_failure_cause(where));
  return Error{message};
}

// Ends the flow with a failure event and the message, after logging it.
Status fail_with_event(uint64_t current, const std::string& message) {
  log::error(kTarget, "{}", message);
  emit_download_failure(current, message);
  return Error{message};
}

// Fills s.details from the network or, when the URLs fail, from the version JSON of an earlier
// run. Needs s.info, s.version_id and s.version_json set and the version folder created. A fresh
// result is stored at s.version_json, which is what makes the fallback possible next time.
Status fetch_version_details(DownloadFlowState& s, const net::HttpClient& client) {
  net::JsonRetryOptions options;
  options.max_retries = 3;
  options.pace_first_request = false;
  options.long_regional_delays = true;
  options.detect_network_filter = true;

  std::vector<std::pair<std::string, std::string>> urls = {{s.info.url, "Version details"}};
  const std::string primary = net::base_url(net::Endpoint::MetadataPrimary);
  // A second URL is added only when the manifest's URL uses the primary base; just the base is
  // swapped, so the rest of the path stays. The comparison below keeps equal bases from trying one
  // address twice.
  if (s.info.url.find(primary) != std::string::npos) {
    std::string second = s.info.url;
    replace_all(second, primary, net::base_url(net::Endpoint::MetadataFallback));
    if (second != s.info.url) urls.emplace_back(second, "Version details (fallback)");
  }

  const std::optional<std::string> expected_sha1 = s.info.sha1;
  // Checks the raw body before parsing, so when the manifest gives a digest, bytes that do not
  // match it are never parsed. Both URLs are held to the same digest, and a mismatch at the first
  // still lets the loop go on to the second.
  auto reader = [&expected_sha1](std::string_view body) -> Result<VersionDetails> {
    if (expected_sha1) {
      net::Digest d(net::HashKind::Sha1);
      d.update(body);
      const std::string got = d.finish_hex();
      if (got != ascii::to_lower(*expected_sha1)) {
        return fail("SHA1 mismatch: expected {}, got {}", *expected_sha1, got);
      }
    }
    return parse_version_details(body);
  };

  std::vector<std::string> errors;
  for (const auto& [url, label] : urls) {
    auto got =
        net::http_get_json_with_retry<VersionDetails>(client, url, label, options, reader, download_retry_clock());
    if (got) {
      // Moved into the state first, because the file is written from s.details: it holds the
      // parsed details written out again, not the received bytes.
      s.details = std::move(got).value();
      // Unchanged on a repeated download: then nothing is written.
      (void)fs::write_file_atomic(s.version_json, version_details_to_pretty_json(s.details), {.unless_same = true});
      return {};
    }
    errors.push_back(fmt::format("{}: {}", label, got.error()));
  }

  const std::string joined = fmt::format("{}", fmt::join(errors, " | "));
  std::error_code ec;
  // The cached copy is used only after the URLs have failed. If it cannot be read or parsed, the
  // player still gets the network error, since that is what made the copy necessary; a parse error
  // goes to the log alone.
  if (stdfs::exists(s.version_json, ec)) {
    log::warn(kTarget, "Network fetch failed, falling back to cached version details for {}", s.version_id);
    const std::string message =
        fmt::format("Failed to fetch version details: {}. Check your internet connection.", joined);
    auto text = fs::read_file(s.version_json);
    if (!text) {
      emit_download_failure(0, message);
      return Error{message};
    }
    auto cached = parse_version_details(*text);
    if (!cached) {
      log::error(kTarget, "Cached version JSON is corrupted: {}", cached.error());
      emit_download_failure(0, message);
      return Error{message};
    }
    log::info(kTarget, "Using cached version details for {}", s.version_id);
    s.details = std::move(cached).value();
    return {};
  }
  const std::string diag = probe_summary_line(net::host(net::Endpoint::MetadataPrimary), s.info.url);
  // The 4 stands for the first try plus the three retries set in options.max_retries. It is not
  // computed from that option, so the two have to change together.
  const std::string message =
      fmt::format("Failed to fetch version details after {} attempts: {}. Check your internet connection.", 4, joined);
  log::error(kTarget, "{}", message);
  report_download_failure("fetchVersionDetails", message, s.version_id, metadata_of({{"network_diag", diag}}));
  emit_download_failure(0, message);
  return Error{message};
}

// Puts the client JAR at s.client_jar and takes the bar from 10 to 20. A file already there is
// accepted by its presence, so the failure path below has to leave none behind.
Status fetch_client_jar(DownloadFlowState& s) {
  const std::string jar_name = s.version_id + ".jar";
  std::error_code ec;
  if (stdfs::exists(s.client_jar, ec)) {
    emit_download_progress("Client JAR already downloaded", 20, 100, jar_name);
    return {};
  }
  emit_download_progress("Downloading client JAR...", 10, 100, jar_name);
  auto downloader = downloading::robust_downloader_new(downloading::large_file_config(), download_retry_clock());
  if (!downloader) return fail("Failed to create robust downloader: {}", downloader.error());
  const DownloadInfo& client = s.details.downloads.client;
  log::info(kTarget, "Downloading client JAR ({} bytes, sha1: {}) with robust downloader", client.size, client.sha1);

  // Last byte count seen by the progress callback: it replaces the file size if that cannot be
  // read, and the failure text quotes it.
  uint64_t received = 0;
  std::optional<downloading::RetryNotice> retry;  // the retry under way, for the events of its attempt
  // Once a retry has been announced, each later event sent through here carries the retry fields,
  // as `retry` is not reset. The notice counts retries but the event counts attempts, hence the +
  // 1: retry 1 goes out as attempt 2.
  const auto emit = [&](std::string status, uint64_t current, std::string file_name) {
    DownloadProgress event = make_download_progress(std::move(status), current, 100, std::move(file_name));
    if (retry) {
      event.retrying = 1;
      event.retry_error = retry->last_error;
      event.retry_kind = retry->last_cause;
      event.attempt = retry->attempt + 1;
      event.attempts = retry->attempts;
    }
    events::emit("download-progress", download_progress_to_json(event));
  };
  // Without a length the total comes from the version details, so 13107200 bytes of a 26214400
  // byte JAR read "12.5MB / 25.0MB" either way.
  const auto sizes = [&](uint64_t written, std::optional<uint64_t> length) {
    const double shown_total = static_cast<double>(length ? *length : client.size) / 1048576.0;
    return fmt::format("{:.1f}MB / {:.1f}MB", static_cast<double>(written) / 1048576.0, shown_total);
  };
  auto progress = [&](uint64_t written, std::optional<uint64_t> length, uint32_t attempt) {
    received = written;
    // Maps the JAR's own percentage onto the stretch from 10 to 20: half the bytes give pct 50 and
    // current 15. Without a length the bar stays at 10 and only the text moves. A length of 0
    // counts as done, which avoids a division by zero, and the cap at 100 keeps surplus bytes from
    // passing 20.
    uint64_t current = 10;
    if (length) {
      float pct =
          *length == 0 ? 100.0f : std::min(static_cast<float>(written) / static_cast<float>(*length) * 100.0f, 100.0f);
      current = static_cast<uint64_t>(pct * 0.1f + 10.0f);
    }
    std::string status = attempt == 0 ? std::string("Downloading client JAR...")
                                      : fmt::format("Downloading client JAR (retry {})...", attempt);
    emit(std::move(status), current, sizes(written, length));
  };
  bool retried = false;
  // Told when the wait before a retry starts, so the page says so for all of that wait.
  const auto on_retry = [&](const downloading::RetryNotice& n) {
    retried = true;
    // Set before emit, which reads it, so the event for this wait already carries the retry
    // fields.
    retry = n;
    emit(fmt::format("Downloading client JAR (retry {})...", n.attempt), 10, sizes(0, std::nullopt));
  };
  // A size of 0 in the details is passed on as unknown, not as an expected length of zero.
  auto st = downloader->download(client.url, s.client_jar, net::ExpectedHash::sha1(client.sha1), progress, on_retry,
                                 client.size ? std::optional<uint64_t>(client.size) : std::nullopt);
  if (st) {
    std::error_code size_ec;
    uint64_t bytes = stdfs::file_size(s.client_jar, size_ec);
    if (size_ec) bytes = received;
    log::info(kTarget, "Client JAR downloaded successfully: {} bytes", bytes);
    emit_download_progress("Client JAR downloaded!", 20, 100,
                           fmt::format("{:.1f}MB", static_cast<double>(bytes) / 1048576.0));
    return {};
  }
  // The target goes as well as the temporary file: a leftover JAR would pass the existence check
  // on the next run and be taken as downloaded. Removing a file that is not there is no error.
  std::error_code rm;
  stdfs::remove(s.client_jar, rm);
  stdfs::remove(downloading::replace_extension_for_temp(s.client_jar, "download.tmp"), rm);
  if (downloading::is_final_write_failure(st.failure()))
    return fail_to_write({s.client_jar.parent_path(), st.failure().os_error}, 10);
  // A failure that is final at once (a 404, a wrong digest) was tried once: it does not claim retries.
  const std::string message =
      retried ? fmt::format("Failed to download client JAR after multiple retries: {} (downloaded {} bytes)",
                            st.error(), received)
              : fmt::format("Failed to download client JAR: {} (downloaded {} bytes)", st.error(), received);
  log::error(kTarget, "{}", message);
  Value connectivity = diagnose_network_json(client.url);
  report_download_failure("downloadClientJar", message, s.version_id,
                          metadata_of({{"download_url", client.url}, {"connectivity", connectivity}}));
  emit_download_failure(10, message, downloading::cause_of(st.failure()));
  return Error{message};
}

// Fills s.asset_index from the file on disk if its digest matches, and from the network otherwise.
// The caller must have loaded s.details, created the indexes folder and set s.asset_index_path.
Status fetch_asset_index(DownloadFlowState& s) {
  const AssetIndex& ai = s.details.assetIndex;
  std::error_code ec;
  bool have = false;
  std::string text;  // the index as read while it was checked: read and parsed once
  if (stdfs::exists(s.asset_index_path, ec)) {
    // A file that cannot be hashed is treated like one with the wrong digest: removed and
    // downloaded again.
    auto digest = net::compute_file_sha1(s.asset_index_path, &text);
    std::error_code rm;
    if (!digest) {
      log::warn(kTarget, "Failed to verify asset index SHA1: {}, re-downloading", digest.error());
      stdfs::remove(s.asset_index_path, rm);
    } else if (ascii::to_lower(*digest) == ascii::to_lower(ai.sha1)) {
      log::debug(kTarget, "Asset index SHA1 verified, using cached file");
      have = true;
    } else {
      log::warn(kTarget, "Asset index SHA1 mismatch (expected: {}, got: {}), re-downloading", ai.sha1, *digest);
      stdfs::remove(s.asset_index_path, rm);
    }
  }
  if (!have) {
    emit_download_progress("Downloading asset index...", 22, 100, "asset index");
    auto downloader = downloading::robust_downloader_new(downloading::small_file_config(), download_retry_clock());
    if (!downloader) return fail("Failed to create robust downloader: {}", downloader.error());
    log::info(kTarget, "Downloading asset index with robust downloader (sha1: {})", ai.sha1);
    auto st = downloader->download(ai.url, s.asset_index_path, net::ExpectedHash::sha1(ai.sha1), {}, {},
                                   ai.size ? std::optional<uint64_t>(ai.size) : std::nullopt);
    if (!st) {
      std::error_code rm;
      stdfs::remove(s.asset_index_path, rm);
      stdfs::remove(downloading::replace_extension_for_temp(s.asset_index_path, "download.tmp"), rm);
      if (downloading::is_final_write_failure(st.failure()))
        return fail_to_write({s.asset_index_path.parent_path(), st.failure().os_error}, 25);
      const std::string message = fmt::format("Failed to download asset index: {}", st.error());
      log::error(kTarget, "{}", message);
      Value connectivity = diagnose_network_json(ai.url);
      report_download_failure("downloadAssetIndex", message, s.version_id,
                              metadata_of({{"download_url", ai.url}, {"connectivity", connectivity}}));
      emit_download_failure(25, message, downloading::cause_of(st.failure()));
      return Error{message};
    }
    log::info(kTarget, "Asset index downloaded successfully");
    emit_download_progress("Asset index ready", 25, 100, "asset index");
  }
  // After a digest mismatch `text` still holds the bytes of the rejected file, so a fresh download
  // has to replace it here. A verified file skips this and is parsed from the very bytes that were
  // hashed.
  if (!have) {
    auto fetched = fs::read_file(s.asset_index_path);
    if (!fetched) return fail("Failed to read asset index: {}", fetched.error());
    text = std::move(fetched).value();
  }
  auto index = parse_asset_index_file(text);
  if (!index) return fail("Failed to parse asset index: {}", index.error());
  s.asset_index = std::move(index).value();
  return {};
}

}  // namespace

// The percentage is derived here, so callers give only current and total: 20 of 100 gives 20.0,
// and a total of 0 gives 0 instead of a division by zero. The cause and retry fields stay empty
// for the caller to fill in.
DownloadProgress make_download_progress(std::string status, uint64_t current, uint64_t total, std::string file_name,
                                        std::optional<std::string> error) {
  DownloadProgress p;
  p.status = std::move(status);
  p.current = current;
  p.total = total;
  p.file_name = std::move(file_name);
  p.percentage = total == 0 ? 0.0f : static_cast<float>(current) / static_cast<float>(total) * 100.0f;
  p.error = std::move(error);
  return p;
}

// The pointer only selects the overload for this type and is not read. The record is built on the
// first call and shared afterwards, so the returned reference stays valid. Keys marked omitted are
// left out while their optional is empty. A new struct field needs an entry here to reach the
// page.
const rec::Record<DownloadProgress>& record_of(const DownloadProgress*) {
  static const rec::Record<DownloadProgress> r(
      "DownloadProgress", {
                              rec::required("status", &DownloadProgress::status),
                              rec::required("current", &DownloadProgress::current),
                              rec::required("total", &DownloadProgress::total),
                              rec::required("file_name", &DownloadProgress::file_name),
                              rec::required("percentage", &DownloadProgress::percentage),
                              rec::omitted("error", &DownloadProgress::error),
                              rec::omitted("error_kind", &DownloadProgress::error_kind, downloading::cause_codec()),
                              rec::omitted("retrying", &DownloadProgress::retrying),
                              rec::omitted("retry_error", &DownloadProgress::retry_error),
                              rec::omitted("retry_kind", &DownloadProgress::retry_kind, downloading::cause_codec()),
                              rec::omitted("attempt", &DownloadProgress::attempt),
                              rec::omitted("attempts", &DownloadProgress::attempts),
                          });
  return r;
}

Json download_progress_to_json(const DownloadProgress& p) { return rec::write(p); }

void emit_download_progress(std::string status, uint64_t current, uint64_t total, std::string file_name,
                            std::optional<std::string> error) {
  events::emit("download-progress", download_progress_to_json(make_download_progress(
                                        std::move(status), current, total, std::move(file_name), std::move(error))));
}

void emit_download_failure(uint64_t current, const std::string& message,
                           std::optional<downloading::FailureCause> cause) {
  DownloadProgress p = make_download_progress("Error", current, 100, "", message);
  p.error_kind = cause;
  events::emit("download-progress", download_progress_to_json(p));
}

// Clamped in 64 bits before the cast: 0 becomes 1 and 100 becomes 64. 4294967296 becomes 64 too,
// where casting first would have cut it to 0.
uint32_t clamp_concurrency(uint64_t setting) { return static_cast<uint32_t>(std::clamp<uint64_t>(setting, 1, 64)); }

// The bar stands at 0 for the manifest, 5 for the details, 10 to 20 for the client JAR and up to
// 25 for the asset index, with the batches after that. Each step relies on paths and data set by
// those before it, so the order is fixed.
Status download_version_flow(const std::string& version_id) {
  DownloadFlowState s;
  s.version_id = version_id;
  s.game_dir = game_data_dir();
  if (auto st = fs::create_dirs(s.game_dir); !st) {
    const std::string message = fmt::format("Failed to create game directory: {}", st.error());
    log::error(kTarget, "{}", message);
    return Error{message};
  }
  emit_download_progress("Fetching version info...", 0, 100, "");

  // The manifest and the version details go over the same connection.
  auto metadata = metadata_client();
  if (!metadata) return fail_with_event(0, metadata.error());
  auto manifest = fetch_version_manifest(**metadata);
  if (!manifest) {
    const std::string& message = manifest.error();
    const std::string diag = probe_summary_line(net::host(net::Endpoint::MetadataPrimary), primary_manifest_url());
    log::error(kTarget, "{}", message);
    report_download_failure("fetchVersionManifest", message, version_id, metadata_of({{"network_diag", diag}}));
    emit_download_failure(0, message);
    return Error{message};
  }
  auto entry = std::find_if(manifest->versions.begin(), manifest->versions.end(),
                            [&](const VersionInfo& v) { return v.id == version_id; });
  if (entry == manifest->versions.end()) {
    return fail_with_event(0, fmt::format("Version {} not found in manifest", version_id));
  }
  s.info = *entry;

  // The id becomes a folder and file names: it must be one plain path component.
  auto version_dir = child_path(s.game_dir / "versions", version_id);
  if (!version_dir) {
    return fail_with_event(0, fmt::format("Invalid version id {}: {}", version_id, version_dir.error()));
  }
  s.version_dir = *version_dir;
  emit_download_progress("Downloading version details...", 5, 100, version_id);
  if (auto st = fs::create_dirs(s.version_dir); !st) {
    return fail("Failed to create version directory: {}", st.error());
  }
  s.version_json = s.version_dir / (version_id + ".json");
  // A failure here returns before the markers are touched, so a version that was already installed
  // keeps its complete marker and stays listed.
  CV_TRY(fetch_version_details(s, **metadata));

  // From here on files change: until the batches complete, the version is not installed.
  const stdfs::path complete_marker = s.version_dir / kCompleteMarker;
  const stdfs::path incomplete_marker = s.version_dir / kIncompleteMarker;
  std::error_code rm;
  // The markers only say how far a download got; they need not outlive a power cut, which
  // loses the unsynced downloads as well.
  const fs::WriteOptions marker_write{.durable = false};
  (void)fs::write_file_atomic(incomplete_marker, version_id, marker_write);
  // Removed only after the incomplete marker is written. In the other order, a stop between the
  // two lines would leave neither marker, and get_installed_versions takes such a folder as
  // installed if its JAR and JSON are not empty.
  stdfs::remove(complete_marker, rm);

  s.client_jar = s.version_dir / (version_id + ".jar");
  CV_TRY(fetch_client_jar(s));

  emit_download_progress("Downloading libraries & assets in parallel...", 20, 100,
                         "Initializing parallel downloads...");
  s.concurrency = clamp_concurrency(download_concurrency_setting());
  log::info(kTarget, "Using {} concurrent downloads (from settings)", s.concurrency);
  auto manager =
      downloading::download_manager_new(downloading::parallel_manager_config(s.concurrency), download_retry_clock());
  if (!manager) {
    const std::string message = fmt::format("Failed to create parallel downloader: {}", manager.error());
    return fail_with_event(20, message);
  }

  const stdfs::path indexes = s.game_dir / "assets" / "indexes";
  if (auto st = fs::create_dirs(indexes); !st) return fail("Failed to create asset directories: {}", st.error());
  if (auto st = fs::create_dirs(s.game_dir / "assets" / "objects"); !st) {
    return fail("Failed to create asset directories: {}", st.error());
  }
  // This id comes from the downloaded details and becomes a file name, so it gets the same check
  // for a single path component as the version id.
  auto index_path = child_path(indexes, s.details.assetIndex.id + ".json");
  if (!index_path) {
    return fail_with_event(20,
                           fmt::format("Invalid asset index id {}: {}", s.details.assetIndex.id, index_path.error()));
  }
  s.asset_index_path = *index_path;
  CV_TRY(fetch_asset_index(s));

  downloading::PhaseReporter reporter;
  reporter.progress = [](const downloading::PhaseProgress& p) {
    DownloadProgress event = make_download_progress(p.status, p.current, p.total, p.file_name);
    // Copied only while files wait for a retry, so the keys are left out otherwise. The attempt
    // number is passed on as it is, unlike the client JAR's, which is counted up by one.
    if (p.retrying != 0) {
      event.retrying = p.retrying;
      event.retry_error = p.retry_error;
      event.retry_kind = p.retry_cause;
      event.attempt = p.retry_attempt;
      event.attempts = p.retry_attempts;
    }
    events::emit("download-progress", download_progress_to_json(event));
  };
  reporter.failed = [](uint64_t current, const std::string& message, std::optional<downloading::FailureCause> cause) {
    emit_download_failure(current, message, cause);
  };
  reporter.report = [&version_id](const std::string& message, Value metadata) {
    report_download_failure("downloadVersion", message, version_id, std::move(metadata));
  };
  reporter.probe = probe_summary_line;
  // On failure this returns with the incomplete marker still in place, which keeps the scan from
  // listing the version until a later run gets through.
  CV_TRY(downloading::download_libraries_and_assets({s.game_dir, s.details, s.asset_index}, *manager, reporter));

  (void)fs::write_file_atomic(complete_marker, version_id, marker_write);
  // Removed after the complete marker is written: a stop in between leaves both, and the scan then
  // reads the folder as installed, which is right because the batches have finished.
  stdfs::remove(incomplete_marker, rm);
  return {};
}

Status download_version(const std::string& version_id) {
  // Has to be a named local: a temporary would give the flag back at the end of its statement,
  // before the flow starts.
  DownloadSlot slot;
  if (!slot.acquired()) return fail("Another download is already in progress. Please wait for it to finish.");
  return download_version_flow(version_id);
}

}  // namespace corvalith::commands::downloader
