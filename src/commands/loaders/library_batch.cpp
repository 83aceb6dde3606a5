/*
 * Runs one batch of loader libraries through a new download manager and turns its outcome into a
 * single Status. Progress from the manager is mapped into the caller's band on the way. A failed
 * write to disk is answered first and plainly, while failed downloads are also logged, diagnosed
 * over the network and reported as an exception.
 */
#include "commands/loaders/library_batch.h"

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "commands/exceptions/exceptions.h"
#include "commands/loaders/loader_support.h"
#include "commands/loaders/progress.h"
#include "commands/network/network.h"
#include "core/log.h"

namespace corvalith::commands::loaders {

Status download_loader_libraries(std::vector<downloading::DownloadItem> items, const LibraryBatch& batch,
                                 const std::string& minecraft_version, Progress progress) {
  log::info(kLogTarget, "Downloading {} {} libraries via DownloadManager", items.size(), batch.loader);
  // 16 at once, 30 s connect, 180 s per file, 32 idle, 50 ms progress, 10 retries.
  auto manager = downloading::download_manager_new(downloading::DownloadManagerConfig{}, loader_retry_clock());
  if (!manager) return fail("Failed to create download manager: {}", manager.error());
  // Counted before the items are moved into download_all, because the vector's size means nothing
  // afterwards.
  const auto count = static_cast<uint32_t>(items.size());
  const uint32_t base = batch.band_start;
  // The callback holds its own copies of `progress` and `base`, so it does not depend on this
  // function's locals.
  auto result = manager->download_all(std::move(items), [progress, base](const downloading::DownloadBatchProgress& p) {
    emit_loader_install_progress(progress, fmt::format("Downloading libraries ({}/{})", p.completed, p.total),
                                 library_band(base, p.completed, p.total), p.current_file);
  });
  if (result.write_failure) {
    // Said as it is, without a network diagnosis: the network is not what failed.
    std::string message = downloading::write_failure_text(*result.write_failure);
    log::error(kLogTarget, "{}", message);
    return fail(std::move(message));
  }
  // One failed item fails the batch, even though the others may have arrived. The text names the
  // failed ones against the whole batch, as in "Failed to download 2/30 Forge libraries: a, b".
  if (!result.failed.empty()) {
    std::vector<std::string> names;
    for (const auto& f : result.failed) names.push_back(f.name);
    std::string message = fmt::format("Failed to download {}/{} {} libraries: {}", result.failed.size(), count,
                                      batch.loader, fmt::join(names, ", "));
    log::error(kLogTarget, "{}", message);
    if (batch.line_per_failure)
      for (const auto& f : result.failed)
        log::error(kLogTarget, "  {} library '{}': {}", batch.loader, f.name, f.error);
    // Runs after the failure is known, so a batch that succeeds never pays for the connectivity
    // check. Its answer goes into the report's metadata and not into the returned text.
    Value diagnosis = network::diagnose_network(batch.diagnosis_url);
    exceptions::ExceptionContext context;
    context.minecraft_version = minecraft_version;
    context.mod_loader = std::string(batch.loader);
    context.set_metadata(Value{{"connectivity", std::move(diagnosis)}});
    (void)exceptions::report_exception("Mods", batch.operation, message, std::move(context));
    // The report's own result is discarded above, so the caller gets the download failure whether
    // or not reporting worked. `message` may be moved just here, after its last use.
    return fail(std::move(message));
  }
  // Skipped items are those the manager found in place: 30 items with 12 skipped are logged as 18
  // downloaded.
  log::info(kLogTarget, "{} libraries ready: {} downloaded, {} already present", batch.loader, count - result.skipped,
            result.skipped);
  return {};
}

}  // namespace corvalith::commands::loaders
