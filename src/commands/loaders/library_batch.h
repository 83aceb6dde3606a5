// The library batch of the Fabric and Forge installations: the download manager with the
// progress band of the installation, and on failure the error log, the network diagnosis and
// the exception report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/loaders/loaders.h"
#include "core/result.h"
#include "downloading/download_manager.h"

namespace corvalith::commands::loaders {

struct LibraryBatch {
  std::string_view loader;   // "Fabric", "Forge": in the texts and as the report's mod loader
  uint32_t band_start = 40;  // progress runs from here to here + 40
  bool line_per_failure = false;
  std::string_view operation;  // of the exception report
  std::string diagnosis_url;   // the loader Maven's root
};

// Logs "Downloading {} {} libraries via DownloadManager", runs the batch, and answers
// "Failed to download {}/{} {} libraries: {names}" when any item failed.
Status download_loader_libraries(std::vector<downloading::DownloadItem> items, const LibraryBatch& batch,
                                 const std::string& minecraft_version, Progress progress);

}  // namespace corvalith::commands::loaders
