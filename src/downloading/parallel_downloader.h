// The library and asset phase of a version download (progress 26..100): two batches of the
// download manager, one after the other, their progress as `download-progress` events, and
// one error text listing what failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/downloader/download_version.h"
#include "commands/downloader/version_model.h"
#include "core/result.h"
#include "downloading/download_manager.h"
#include "platform/platform.h"

namespace corvalith::downloading {

DownloadManagerConfig parallel_manager_config(uint32_t concurrency);

// The artifact and every classifier of each library that applies on `profile`; a library
// path that would leave the libraries folder fails the whole list.
Result<std::vector<DownloadItem>> library_download_items(const std::filesystem::path& game_dir,
                                                         const commands::downloader::VersionDetails& v,
                                                         const platform::PlatformProfile& profile);

// assets/objects/<h[0..2]>/<h>, fetched from the resource host at /<h[0..2]>/<h>. The hash
// must be 40 hexadecimal digits.
Result<DownloadItem> asset_download_item(const std::filesystem::path& game_dir, const std::string& name,
                                         const commands::downloader::AssetObject& object);

commands::downloader::DownloadProgress library_progress(const DownloadBatchProgress& p);
commands::downloader::DownloadProgress asset_progress(const DownloadBatchProgress& p);
void emit_library_progress(const DownloadBatchProgress& p);
void emit_asset_progress(const DownloadBatchProgress& p);

// Counters of failures by kind, classified by their texts (the first match wins).
struct FailureBreakdown {
  uint64_t timeout = 0, sha1_mismatch = 0, size_mismatch = 0, connection_failed = 0,
           file_disappeared = 0, other = 0;
  void add(const std::string& error);
};

// "Download incomplete: ..." with one line per failed library and at most five assets.
std::string incomplete_message(const DownloadBatchResult& libraries, const DownloadBatchResult& assets);

// Runs both batches; success means nothing failed (the caller then writes the marker).
Status download_libraries_and_assets(const commands::downloader::DownloadFlowState& state,
                                     const DownloadManager& manager);

}  // namespace corvalith::downloading
