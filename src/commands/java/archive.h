// Two steps of a runtime set-up, both applied to its staging folder: unpacking the downloaded
// archive, and the unblock step (Windows marks downloaded files; this platform does not).
// Both run synchronously on the set-up's thread and take no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvalith::commands::java {

// Unpacks a tar.gz (or, by its name, a zip) archive into `target`, emitting "extracting" after
// each entry written. Entries keep their permission bits (less group/other write). Entries
// whose names or link targets would leave `target`, and entries of other kinds (devices,
// fifos), are skipped without an event. Symbolic links are made last, and only when the
// folders their targets pass through are real folders, so no link can lead a later write, or
// itself, out of `target`. Nothing is ever written through a link. The content taken is
// bounded (1 GiB, and 20 times the archive's size): past that the run fails. So are the
// entries and their nesting (core/archive.h): an archive past those is refused as a whole.
//
// Errors: "Failed to open archive: {}", "Failed to read {format} archive: {}" (the archive as a
// whole cannot be read, or holds too many or too deep entries: nothing is written then), "Failed to read file from
// archive: {}", "Failed to create directory: {}", "Failed to create parent directory: {}", "Failed to create file: {}",
// "Failed to extract file: {}" (a body past the bound included:
// "... the archive unpacks to more than {} MiB"). The first error ends the run, and what the
// run had written is removed again.
Status extract_java_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                            std::string_view java_version, std::string_view status);

// Windows marks downloaded files and the set-up clears those marks; this platform keeps none,
// so the step only logs that it was skipped. Never fails.
void unblock_files(const std::filesystem::path& folder);

}  // namespace corvalith::commands::java
