// The engine behind DownloadManager: curl multi handles driving the items of a batch, one on
// the calling thread and a few on helper threads for large concurrencies. Each item runs its attempts as a small state
// machine (waiting for its retry timer, transferring, backing off after a 429); the loop polls the sockets until the
// nearest timer, so a waiting item never holds up the transfers of the others.
// The bytes go through a FileSink (file_sink.h), the finished file through the check
// (download_check.h); a failed attempt is worded by transfer_failure.h.
// Internal to downloading/; callers use download_manager.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloading/download_manager.h"

namespace corvalith::downloading {

// The shared counters of one batch. Touched only by the calling thread.
struct BatchCounters {
  uint32_t total = 0;
  uint32_t completed = 0;
  uint32_t skipped = 0;
  uint64_t bytes_downloaded = 0;
  uint64_t total_bytes = 0;
  uint32_t active = 0;
  uint32_t succeeded = 0;
  std::vector<FailedItem> failed;
  std::optional<WriteFailure> write_failure;  // the write failure that stopped the batch
  // Time of the last throttled report; a batch starts the interval when it is created.
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();

  DownloadBatchProgress snapshot(std::string current_file, uint32_t active_now) const {
    return {std::move(current_file), completed, total, bytes_downloaded, total_bytes, active_now, 0, {}};
  }
};

class BatchTransfer {
 public:
  BatchTransfer(const DownloadManager& manager, BatchCounters& counters, const BatchProgressFn& progress);
  ~BatchTransfer();

  // Runs every item to success or final failure, or until a write failure that no retry
  // passes stops them all; updates the counters as items finish.
  void run(std::vector<DownloadItem> todo);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvalith::downloading
