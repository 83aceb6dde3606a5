/*
 * Turns a version's libraries and its asset index into two batches of download items, runs them
 * one after the other through the same DownloadManager, and folds both results into one Status.
 * Batch progress is mapped onto a single 0 to 100 scale on the way. A refused path or a final
 * write failure ends the work at once, while ordinary library failures still let the assets run,
 * so that one message, cause and report can cover both batches.
 */
#include "downloading/parallel_downloader.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "minecraft/version/version_rules.h"
#include "net/endpoints.h"

namespace corvalith::downloading {

namespace stdfs = std::filesystem;
namespace mv = minecraft::version;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";
constexpr std::string_view kParallelTarget = "corvalith_lib::downloading::parallel_downloader";

// Uses bytes when a byte total is known, else finished items, so 3 of 12 items gives 0.25. The
// lower bound of 1 keeps an empty batch from dividing by zero.
float batch_ratio(const DownloadBatchProgress& p) {
  if (p.total_bytes != 0) return static_cast<float>(p.bytes_downloaded) / static_cast<float>(p.total_bytes);
  return static_cast<float>(p.completed) / static_cast<float>(std::max<uint32_t>(p.total, 1));
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

// Sets each field explicitly, with the values that are also the struct's defaults, so changing a
// default in DownloadManagerConfig does not change these downloads.
DownloadManagerConfig parallel_manager_config(uint32_t concurrency) {
  DownloadManagerConfig c;
  c.connect_timeout = std::chrono::seconds(30);
  c.total_timeout = std::chrono::seconds(180);
  c.max_idle_per_host = 32;
  c.progress_interval_ms = 50;
  c.max_retries = 10;
  c.trust_size_match = true;
  c.skip_sync = true;
  c.concurrency = concurrency;
  return c;
}

// All or nothing: the first refused path returns its error and drops the items gathered so far, so
// the caller starts no transfer from a partly accepted list.
Result<std::vector<DownloadItem>> library_download_items(const stdfs::path& game_dir, const mv::VersionDetails& v,
                                                         const platform::PlatformProfile& profile) {
  const stdfs::path libraries = game_dir / "libraries";
  std::vector<DownloadItem> items;
  auto add = [&](const mv::Artifact& a, std::string name) -> Status {
    // The path comes from the version data and becomes a destination only after
    // relative_path_under accepts it against the libraries folder.
    auto path = relative_path_under(libraries, a.path);
    if (!path) return fail("Refusing library {} with path {}: {}", name, a.path, path.error());
    // The values follow the order of DownloadItem's fields: size, URL, path, name, digest. The
    // name is moved only here because the refusal text above still needs it.
    items.push_back(DownloadItem{a.size, a.url, *path, std::move(name), a.sha1});
    return {};
  };
  for (const auto& lib : v.libraries) {
    if (!mv::library_applies(lib, profile)) continue;
    if (!lib.downloads) continue;
    if (lib.downloads->artifact) CV_TRY(add(*lib.downloads->artifact, lib.name));
    if (lib.downloads->classifiers) {
      for (const auto& [key, artifact] : *lib.downloads->classifiers) {
        // One library can yield several items; the key in brackets keeps them apart in logs and in
        // the failure list.
        CV_TRY(add(artifact, fmt::format("{} ({})", lib.name, key)));
      }
    }
  }
  return items;
}

namespace {

// Takes the base address as an argument so that a loop over thousands of assets looks it up once,
// not per item.
Result<DownloadItem> make_asset_item(const stdfs::path& game_dir, const std::string& resources, const std::string& name,
                                     const mv::AssetObject& object) {
  // The hash serves three times: for the destination path, in the URL and as the expected SHA-1.
  // It is checked first through the path, so a refused hash never reaches a URL.
  auto path = mv::asset_object_path(game_dir, object.hash);
  if (!path) return fail("Refusing asset {}: {}", name, path.error());
  std::string url;
  // The 4 covers two slashes and the two-character folder, which makes the reservation exact: a
  // 40-character hash adds 44 characters to the base, as in "/ab/ab12...".
  url.reserve(resources.size() + 4 + object.hash.size());
  url.append(resources).append(1, '/').append(object.hash, 0, 2).append(1, '/').append(object.hash);
  return DownloadItem{object.size, std::move(url), std::move(path).value(), name, object.hash};
}

}  // namespace

Result<DownloadItem> asset_download_item(const stdfs::path& game_dir, const std::string& name,
                                         const mv::AssetObject& object) {
  return make_asset_item(game_dir, net::base_url(net::Endpoint::Resources), name, object);
}

PhaseProgress library_progress(const DownloadBatchProgress& p) {
  std::string status = p.active != 0 ? fmt::format("Libraries: {}/{} ({} active)", p.completed, p.total, p.active)
                                     : fmt::format("Libraries: {}/{}", p.completed, p.total);
  // Libraries fill 26 to 50 of the scale, so half the batch shows as 38; the cast drops the
  // fraction. The ends match the fixed values reported before the libraries and before the assets,
  // and must move together with them.
  const auto current = static_cast<uint64_t>(26.0f + 24.0f * batch_ratio(p));
  return PhaseProgress{std::move(status), current,          100,          p.current_file, p.retrying, p.retry_error,
                       p.retry_attempt,   p.retry_attempts, p.retry_cause};
}

PhaseProgress asset_progress(const DownloadBatchProgress& p) {
  std::string status = fmt::format("Assets: {}/{} • {:.1f}MB", p.completed, p.total,
                                   static_cast<double>(p.bytes_downloaded) / 1048576.0);
  // Assets fill 50 to 98, so a quarter of the batch shows as 62. The value 100 is left for the
  // final "Complete!" report or a failure.
  const auto current = static_cast<uint64_t>(50.0f + 48.0f * batch_ratio(p));
  return PhaseProgress{std::move(status), current,          100,          p.current_file, p.retrying, p.retry_error,
                       p.retry_attempt,   p.retry_attempts, p.retry_cause};
}

// Counts each text once, under the first group that matches, so the order of the tests matters:
// "Connection timed out" counts as a timeout, not as a failed connection. It reads words, not
// kinds, so rewording an error elsewhere can move it to another group. In this flow the counts go
// only into the report's metadata.
void FailureBreakdown::add(const std::string& e) {
  if (contains(e, "timed out") || contains(e, "timeout"))
    ++timeout;
  else if (contains(e, "SHA1 mismatch"))
    ++sha1_mismatch;
  else if (contains(e, "Size mismatch"))
    ++size_mismatch;
  else if (contains(e, "Failed to connect") || contains(e, "Connection"))
    ++connection_failed;
  else if (contains(e, "temp file disappeared") || contains(e, "os error 2") || contains(e, "os error 5") ||
           contains(e, "cannot find the file") || contains(e, "PermissionDenied"))
    ++file_disappeared;
  else
    ++other;
}

std::string incomplete_message(const DownloadBatchResult& libraries, const DownloadBatchResult& assets) {
  std::vector<std::string> lines;
  for (const auto& f : libraries.failed) lines.push_back(fmt::format("  Library '{}': {}", f.name, f.error));
  // Libraries are all listed, but assets stop at five, since a lost connection can fail thousands
  // of them. With 8 failed assets the text shows five and then "...and 3 more assets".
  for (size_t i = 0; i < assets.failed.size() && i < 5; ++i) {
    lines.push_back(fmt::format("  Asset '{}': {}", assets.failed[i].name, assets.failed[i].error));
  }
  if (assets.failed.size() > 5) lines.push_back(fmt::format("  ...and {} more assets", assets.failed.size() - 5));
  return fmt::format(
      "Download incomplete: {} libraries and {} assets failed to download. Check your internet connection and try "
      "again.\n{}",
      libraries.failed.size(), assets.failed.size(), fmt::join(lines, "\n"));
}

FailureCause incomplete_cause(const DownloadBatchResult& libraries, const DownloadBatchResult& assets) {
  // Starts at the last enumerator, so each failure's cause can only move it earlier: Timeout and
  // NotFound together give NotFound, whichever batch they came from. With no failures at all the
  // result stays Request.
  FailureCause cause = FailureCause::Request;  // the least telling
  for (const auto* batch : {&libraries, &assets})
    for (const auto& f : batch->failed) cause = telling(cause, f.cause);
  return cause;
}

namespace {

// A local failure like a folder that cannot be made: said as it is, with its event, without
// a probe of the resource host or a report.
Status stopped_by_disk(const DownloadBatchResult& libs, const DownloadBatchResult& assets,
                       const PhaseReporter& reporter) {
  // At least one of the two results must hold a write failure, because the asset one is
  // dereferenced without a test. If both did, the libraries' would be used.
  const WriteFailure& where = libs.write_failure ? *libs.write_failure : *assets.write_failure;
  const std::string message = write_failure_text(where);
  log::error(kTarget, "{}", message);
  reporter.failed(100, message, write_failure_cause(where));
  return Error{message};
}

}  // namespace

Status download_libraries_and_assets(const VersionFiles& s, const DownloadManager& manager,
                                     const PhaseReporter& reporter) {
  reporter.progress({"Preparing library downloads...", 26, 100, "Analyzing required libraries", 0, {}});
  auto library_items = library_download_items(s.game_dir, s.details, platform::current_profile());
  if (!library_items) {
    log::error(kTarget, "{}", library_items.error());
    reporter.failed(26, library_items.error(), std::nullopt);
    return Error{library_items.error()};
  }
  log::info(kParallelTarget, "Downloading {} library files in parallel", library_items->size());
  DownloadBatchResult libs;
  // With no items the batch is skipped and the default result, all zero and with no failures,
  // counts as success further down.
  if (!library_items->empty())
    libs = manager.download_all(std::move(library_items).value(),
                                [&](const DownloadBatchProgress& p) { reporter.progress(library_progress(p)); });
  log::info(kTarget, "Libraries complete: {} succeeded, {} skipped, {} failed", libs.succeeded, libs.skipped,
            libs.failed.size());
  // Stops before the assets, which go under the same game folder. The empty result stands for the
  // batch that did not run.
  if (libs.write_failure) return stopped_by_disk(libs, {}, reporter);

  reporter.progress({"Preparing asset downloads...", 50, 100, "Analyzing required assets", 0, {}});
  (void)fs::create_dirs(s.game_dir / "assets" / "indexes");
  (void)fs::create_dirs(s.game_dir / "assets" / "objects");
  std::vector<DownloadItem> asset_items;
  asset_items.reserve(s.asset_index.objects.size());
  const std::string resources = net::base_url(net::Endpoint::Resources);
  // All items are built before the first transfer, so one refused asset ends the operation with no
  // asset fetched; libraries already downloaded stay.
  for (const auto& [name, object] : s.asset_index.objects) {
    auto item = make_asset_item(s.game_dir, resources, name, object);
    if (!item) {
      log::error(kTarget, "{}", item.error());
      reporter.failed(50, item.error(), std::nullopt);
      return Error{item.error()};
    }
    asset_items.push_back(std::move(item).value());
  }
  log::info(kParallelTarget, "Downloading {} asset files in parallel", asset_items.size());
  DownloadBatchResult assets;
  if (!asset_items.empty())
    assets = manager.download_all(std::move(asset_items),
                                  [&](const DownloadBatchProgress& p) { reporter.progress(asset_progress(p)); });
  log::info(kTarget, "Assets complete: {} succeeded, {} skipped, {} failed", assets.succeeded, assets.skipped,
            assets.failed.size());
  if (assets.write_failure) return stopped_by_disk(libs, assets, reporter);

  // The first point where ordinary library failures count: they did not hold back the asset batch,
  // so a later run can skip the assets that are already in place.
  if (libs.failed.empty() && assets.failed.empty()) {
    const uint32_t skipped = libs.skipped + assets.skipped;
    reporter.progress({"Complete!",
                       100,
                       100,
                       skipped != 0 ? fmt::format("Skipped {} already downloaded files", skipped) : "",
                       0,
                       {}});
    return {};
  }

  FailureBreakdown breakdown;
  for (const auto& f : libs.failed) breakdown.add(f.error);
  for (const auto& f : assets.failed) breakdown.add(f.error);
  const std::string message = incomplete_message(libs, assets);
  log::error(kTarget, "{}", message);
  // The probe runs only on this path, after ordinary failures. Its answer goes into the report's
  // metadata, not into the message returned to the caller.
  const std::string diag = reporter.probe(net::host(net::Endpoint::Resources), net::url(net::Endpoint::Resources, "/"));
  Value errors = Value::object();
  errors["timeout"] = breakdown.timeout;
  errors["sha1_mismatch"] = breakdown.sha1_mismatch;
  errors["size_mismatch"] = breakdown.size_mismatch;
  errors["connection_failed"] = breakdown.connection_failed;
  errors["file_disappeared"] = breakdown.file_disappeared;
  errors["other"] = breakdown.other;
  Value metadata = Value::object();
  metadata["network_diag"] = diag;
  metadata["failed_libs"] = static_cast<uint64_t>(libs.failed.size());
  metadata["failed_assets"] = static_cast<uint64_t>(assets.failed.size());
  metadata["succeeded_libs"] = libs.succeeded;
  metadata["succeeded_assets"] = assets.succeeded;
  metadata["skipped_libs"] = libs.skipped;
  metadata["skipped_assets"] = assets.skipped;
  metadata["error_breakdown"] = std::move(errors);
  reporter.report(message, std::move(metadata));
  reporter.failed(100, message, incomplete_cause(libs, assets));
  return Error{message};
}

}  // namespace corvalith::downloading
