// The version download: version JSON, client JAR, asset index, then the library and asset
// batches, with `download-progress` events on a 0..100 scale. One download at a time in the
// whole process (download_state.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/downloader/manifest.h"
#include "core/json.h"
#include "core/result.h"
#include "downloading/failure_kind.h"
#include "minecraft/version/asset_index.h"
#include "minecraft/version/version_model.h"

namespace corvalith::commands::downloader {

// The payload of `download-progress`.
struct DownloadProgress {
  std::string status;
  uint64_t current = 0;
  uint64_t total = 100;
  std::string file_name;
  float percentage = 0;
  std::optional<std::string> error;                     // key left out when none
  std::optional<downloading::FailureCause> error_kind;  // beside `error` when the failure's cause is known
  // While files wait to be tried again (a dropped connection): how many, the last failure of
  // one of them, that file's next attempt counted from 1 and its attempts in all. The client
  // JAR counts as one file from its first retry until it is in place. Keys left out otherwise.
  std::optional<uint64_t> retrying;
  std::optional<std::string> retry_error;
  std::optional<downloading::FailureCause> retry_kind;  // the cause of retry_error
  std::optional<uint64_t> attempt;
  std::optional<uint64_t> attempts;
};

DownloadProgress make_download_progress(std::string status, uint64_t current, uint64_t total, std::string file_name,
                                        std::optional<std::string> error = {});
Json download_progress_to_json(const DownloadProgress& p);
void emit_download_progress(std::string status, uint64_t current, uint64_t total, std::string file_name,
                            std::optional<std::string> error = {});
// The failure form: status "Error", empty file name, the text in `error`, its cause in
// `error_kind` when one is known.
void emit_download_failure(uint64_t current, const std::string& message,
                           std::optional<downloading::FailureCause> cause = std::nullopt);

// State of one flow, kept across its steps.
struct DownloadFlowState {
  std::string version_id;
  std::filesystem::path game_dir;
  minecraft::version::VersionInfo info;
  minecraft::version::VersionDetails details;
  std::filesystem::path version_dir, version_json, client_jar, asset_index_path;
  minecraft::version::AssetIndexFile asset_index;
  uint32_t concurrency = 6;
};

// The `downloadConcurrency` setting limited to 1..64.
uint32_t clamp_concurrency(uint64_t setting);

// The whole flow; blocks the calling task.
Status download_version_flow(const std::string& version_id);

// The command: refuses while another download runs, releases the flag on every exit path.
Status download_version(const std::string& version_id);

// Marker of a download that started touching the version's files and has not completed;
// a folder holding it is not an installed version.
inline constexpr const char* kIncompleteMarker = ".download_incomplete";
inline constexpr const char* kCompleteMarker = ".download_complete";

}  // namespace corvalith::commands::downloader
