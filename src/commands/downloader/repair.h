// Repair of an installed version: fetches again the client JAR, asset index and library
// JARs that verification reports missing or corrupted, then verifies again. Each file is
// downloaded beside its target and replaces it only once its digest matched.
#pragma once

#include <filesystem>
#include <string>

#include "commands/downloader/verify.h"
#include "core/result.h"
#include "platform/platform.h"

namespace corvalith::commands::downloader {

Result<IntegrityReport> repair_version_files(const std::filesystem::path& game_dir, const std::string& version_id,
                                             const platform::PlatformProfile& profile);

}  // namespace corvalith::commands::downloader
