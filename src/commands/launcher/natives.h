// Native libraries of a launched version: the missing native jars are downloaded, then
// unpacked flat into the version's natives folder, once per version and library count (the
// marker `.extracted_marker`). Runs in the launch task; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "minecraft/launch/command_line.h"
#include "net/http.h"
#include "platform/platform.h"

namespace corvalith::commands::launcher {

// Unpacks every native file (.dll, .so, .dylib, .jnilib) of the jar into `natives_dir`, named
// by the last part of its entry name. META-INF entries, folders, links, and entries whose
// name climbs out ("..", an absolute name) or holds a control character are left out.
// Answers the number written. The content taken is bounded (256 MiB, and 20 times the jar's
// size), and so are its entries and their nesting (core/archive.h): a jar past those is
// refused before anything is written; a jar that fails part way leaves none of its files behind.
Result<uint64_t> extract_native_jar(const std::filesystem::path& jar, const std::filesystem::path& natives_dir);

// Deletes and recreates the natives folder, then unpacks the natives of every library that
// applies to `profile`. Fails only with "Failed to create natives directory: {}".
Status extract_natives(const minecraft::launch::LaunchConfig& c, const std::filesystem::path& natives_dir,
                       const platform::PlatformProfile& profile = platform::current_profile());

// "<version id>:<library count>".
std::string natives_marker_text(const minecraft::launch::LaunchConfig& c);

// Extracts unless the marker already names this version and count; writes the marker after
// a successful extraction.
Status ensure_natives_extracted(const minecraft::launch::LaunchConfig& c, const std::filesystem::path& natives_dir,
                                const platform::PlatformProfile& profile = platform::current_profile());

// Downloads the native jars the version's libraries name for `profile` that are not on disk
// yet; "Failed to download {} native JARs: {}" when any fails. `clock` paces the retries.
Status download_missing_natives(const minecraft::launch::LaunchConfig& c,
                                const platform::PlatformProfile& profile = platform::current_profile(),
                                net::RetryClock clock = {});

}  // namespace corvalith::commands::launcher
