// The check of a finished download: the file's size and the SHA-1 computed while it streamed
// in, against what the item expects; a file that passes is renamed onto the item's path.
// Internal to downloading/; callers use download_manager.h. Safe from any thread for
// different items.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "downloading/download_manager.h"
#include "downloading/failure_kind.h"

namespace corvalith::downloading {

// Checks a finished temporary file by size and by the SHA-1 computed while it streamed in, then
// renames it onto the item's path. Integrity failures delete the temporary file; `start` is
// when the attempt began, for the messages. The kinds: SizeMismatch, DigestMismatch, Missing (the
// file went away before its check), Unverified (it could not be read), Disk (the rename).
DownloadStatus verify_downloaded_file(const DownloadItem& item, const std::filesystem::path& temp, uint64_t bytes,
                                      std::chrono::steady_clock::time_point start,
                                      const std::optional<std::string>& streamed_sha1);

}  // namespace corvalith::downloading
