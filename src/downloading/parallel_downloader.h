// The library and asset phase of a version download (progress 26..100): two batches of the
// download manager, one after the other, their progress handed to the caller on that scale,
// and one error text listing what failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "downloading/download_manager.h"
#include "minecraft/version/asset_index.h"
#include "minecraft/version/version_model.h"
#include "platform/platform.h"

namespace corvalith::downloading {

DownloadManagerConfig parallel_manager_config(uint32_t concurrency);

// One step of the phase on the version download's 0..100 scale.
struct PhaseProgress {
  std::string status;
  uint64_t current = 0;
  uint64_t total = 100;
  std::string file_name;
  uint32_t retrying = 0;                    // files waiting to be tried again (DownloadBatchProgress)
  std::string retry_error;                  // the last failed attempt of one of them; empty when none
  uint32_t retry_attempt = 0;               // that file's next attempt, from 1; 0 when none
  uint32_t retry_attempts = 0;              // its attempts in all
  std::optional<FailureCause> retry_cause;  // the cause of retry_error; none when none
};

// Where the phase reports, supplied by the version download. All are called on the calling
// thread or the download manager's progress thread, never at once.
struct PhaseReporter {
  std::function<void(const PhaseProgress&)> progress;
  // The phase ends with `message` at `current` on the scale; `cause` when a transfer or a
  // write failed, none for a refused list.
  std::function<void(uint64_t current, const std::string& message, std::optional<FailureCause> cause)> failed;
  // A batch with failures: the message and its metadata object for the exception report.
  std::function<void(const std::string& message, Value metadata)> report;
  // One line on whether `host` answers, for that report.
  std::function<std::string(const std::string& host, const std::string& url)> probe;
};

struct VersionFiles {
  std::filesystem::path game_dir;
  const minecraft::version::VersionDetails& details;
  const minecraft::version::AssetIndexFile& asset_index;
};

// The artifact and every classifier of each library that applies on `profile`; a library
// path that would leave the libraries folder fails the whole list.
Result<std::vector<DownloadItem>> library_download_items(const std::filesystem::path& game_dir,
                                                         const minecraft::version::VersionDetails& v,
                                                         const platform::PlatformProfile& profile);

// assets/objects/<h[0..2]>/<h>, fetched from the resource host at /<h[0..2]>/<h>. The hash
// must be 40 hexadecimal digits.
Result<DownloadItem> asset_download_item(const std::filesystem::path& game_dir, const std::string& name,
                                         const minecraft::version::AssetObject& object);

PhaseProgress library_progress(const DownloadBatchProgress& p);
PhaseProgress asset_progress(const DownloadBatchProgress& p);

// Counters of failures by kind for the report, classified by their texts (the first match wins):
// the report's buckets are defined on the words, the HTTP client's own included, so they read
// the text, not the causes beside it.
struct FailureBreakdown {
  uint64_t timeout = 0, sha1_mismatch = 0, size_mismatch = 0, connection_failed = 0, file_disappeared = 0, other = 0;
  void add(const std::string& error);
};

// "Download incomplete: ..." with one line per failed library and at most five assets.
std::string incomplete_message(const DownloadBatchResult& libraries, const DownloadBatchResult& assets);
// The cause of that text: the most telling (FailureCause's order) of every failed item's.
FailureCause incomplete_cause(const DownloadBatchResult& libraries, const DownloadBatchResult& assets);

// Runs both batches; success means nothing failed (the caller then writes the marker). A
// write failure that no retry passes ends the phase at once with write_failure_text: the
// asset batch does not start after such a library batch; no host is probed and nothing reported.
Status download_libraries_and_assets(const VersionFiles& files, const DownloadManager& manager,
                                     const PhaseReporter& reporter);

}  // namespace corvalith::downloading
