#include "downloading/download_manager.h"

namespace corvalith::downloading {

DownloadManager::DownloadManager(DownloadManagerConfig config, net::RetryClock clock)
    : config_(config), clock_(std::move(clock)) {}

DownloadBatchResult DownloadManager::download_all(std::vector<DownloadItem> items, const BatchProgressFn&) const {
  DownloadBatchResult r;
  r.total = static_cast<uint32_t>(items.size());
  for (auto& i : items) r.failed.emplace_back(i.name, "not available yet");
  return r;
}

Result<DownloadManager> download_manager_new(DownloadManagerConfig config, net::RetryClock clock) {
  return fail("Failed to create HTTP client: {}", "not available yet");
}

bool download_item_is_valid(const DownloadManager&, const DownloadItem&) { return false; }
Result<uint64_t> download_file_resumable(const DownloadManager&, const DownloadItem&) {
  return fail("Failed after 1 attempts: not available yet");
}
Result<std::string> download_manager_sha1_file(const std::filesystem::path&, std::error_code*) {
  return fail("not available yet");
}
std::chrono::milliseconds manager_retry_delay(uint32_t, uint64_t) { return std::chrono::milliseconds(500); }

}  // namespace corvalith::downloading
