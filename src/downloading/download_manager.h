// The download manager: a batch of many small files with at most `concurrency` transfers in
// flight. Duplicate destinations are dropped, files already valid on disk are skipped, the rest
// stream into "<stem>.download" beside the destination (resumed with a Range request when at
// most 300 s old), are checked by size and SHA-1 (hashed while streaming) and renamed into place.
//
// A batch runs on the calling thread and, for a concurrency above 3, on up to three helper
// threads: each drives its share of the transfers with its own curl multi handle, and waits
// between attempts are timers of those loops, so a waiting item never holds up the others.
// A write failure that no retry passes (no space, a read-only drive, no permission) ends the
// whole batch within about a second instead of being retried file by file.
// Counters, the failure list and the progress function stay on the calling thread; a
// RetryClock's on_wait may be called from the helpers, one call at a time. A DownloadManager
// owns its settings; make one per operation (library and asset batches of one version may
// share it). Not for use from two threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.h"
#include "downloading/failure_kind.h"
#include "net/http.h"

namespace corvalith::downloading {

// Every caller uses these values; only `concurrency` differs (the version download passes the
// `downloadConcurrency` setting, clamped to 1..64 where it reads it).
struct DownloadManagerConfig {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{180'000};
  uint32_t concurrency = 16;  // at least 1; 0 counts as 1
  uint32_t max_idle_per_host = 32;
  uint64_t progress_interval_ms = 50;
  uint32_t max_retries = 10;  // attempts per item: max_retries + 1
  bool trust_size_match = true;
  bool skip_sync = true;
};

struct DownloadItem {
  std::optional<uint64_t> expected_size;
  std::string url;
  std::string path;  // text, not a path object: thousands are made per version, each would split itself into parts
  std::string name;  // for logs, progress and failures
  std::optional<std::string> expected_sha1;
};

struct DownloadBatchProgress {
  std::string current_file;  // an item's name, "Skipped {} already downloaded" or "Complete"
  uint32_t completed = 0;
  uint32_t total = 0;
  uint64_t bytes_downloaded = 0;
  uint64_t total_bytes = 0;
  uint32_t active = 0;
  // Items whose last attempt failed and that wait for, or make, another one; with the last
  // such failure's text. A dropped connection shows here long before any item finishes.
  uint32_t retrying = 0;
  std::string retry_error;                  // empty while nothing retries
  std::optional<FailureCause> retry_cause;  // that failure's cause; none while nothing retries
  // The attempt that item makes next, counted from 1, and its attempts in all; 0 while
  // nothing retries.
  uint32_t retry_attempt = 0;
  uint32_t retry_attempts = 0;
};

struct FailedItem {
  std::string name;
  std::string error;                                  // the text the caller shows
  FailureCause cause = FailureCause::ConnectionLost;  // of the last attempt
};

struct DownloadBatchResult {
  uint32_t total = 0;
  uint32_t succeeded = 0;
  uint32_t skipped = 0;
  std::vector<FailedItem> failed;  // in failure order
  // Set when a file could not be written for a reason no retry passes (is_final_write_failure):
  // that item is in `failed` with its own text, the transfers in flight were stopped and the
  // items not yet done were left; those count in neither `succeeded` nor `failed`. Every file
  // finished before stays.
  std::optional<WriteFailure> write_failure;
};

using BatchProgressFn = std::function<void(const DownloadBatchProgress&)>;

class DownloadManager {
 public:
  DownloadManager(DownloadManagerConfig config, net::RetryClock clock);

  // Never fails as a whole: each problem is an entry of `failed`. `progress` is throttled to
  // the configured interval, except the report that an item started retrying while none did,
  // and the one that the last retrying item is through: those come at once.
  DownloadBatchResult download_all(std::vector<DownloadItem> items, const BatchProgressFn& progress = {}) const;

  const DownloadManagerConfig& config() const { return config_; }
  const net::HttpClientConfig& client_config() const { return client_config_; }
  const net::RetryClock& clock() const { return clock_; }

 private:
  DownloadManagerConfig config_;
  net::HttpClientConfig client_config_;
  net::RetryClock clock_;
};

// Builds the manager, or "Failed to create HTTP client: {}".
Result<DownloadManager> download_manager_new(DownloadManagerConfig config, net::RetryClock clock = {});

// Whether the item's destination already holds the right file (size, then SHA-1 unless
// trust_size_match accepts an equal size).
bool download_item_is_valid(const DownloadManager& manager, const DownloadItem& item);

// One item with its retries, outside a batch: the byte count of the finished file, or
// "Failed after {} attempts: {}".
Result<uint64_t> download_file_resumable(const DownloadManager& manager, const DownloadItem& item);

// Lower-case SHA-1 of a file read in 8 KiB blocks, or the system's error text; `ec` (when
// given) receives the error code so callers classify on codes, not on words.
Result<std::string> download_manager_sha1_file(const std::filesystem::path& path, std::error_code* ec = nullptr);

// Delay before retry n (n >= 1): 500 ms × 2^min(n-1, 6) plus random % (base/4 + 1) ms.
std::chrono::milliseconds manager_retry_delay(uint32_t attempt, uint64_t random);

}  // namespace corvalith::downloading
