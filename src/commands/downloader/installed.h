// Installed versions of the game data folder, and the clean-up of interrupted downloads.
// Both run on the calling thread, take no lock and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record_fwd.h"

namespace corvalith::commands::downloader {

struct InstalledVersion {
  std::string id;
  std::string type;
  std::optional<std::string> lastPlayed;  // always none
};

struct PartialDownloadCleanup {
  uint64_t files_removed = 0;
  uint64_t bytes_freed = 0;
};

const rec::Record<InstalledVersion>& record_of(const InstalledVersion*);
const rec::Record<PartialDownloadCleanup>& record_of(const PartialDownloadCleanup*);

// Version folders with a client and a version JSON that are complete (the marker, or both
// files non-empty and no download left unfinished, in which case the marker is written).
// Sorted by id, descending bytewise.
std::vector<InstalledVersion> get_installed_versions(const std::filesystem::path& game_dir);
Json installed_versions_to_json(const std::vector<InstalledVersion>& list);

// Removes every "*.tmp" file under `folder`, adding to the totals. Symbolic links are never
// followed nor removed.
void remove_partial_files(const std::filesystem::path& folder, uint64_t& files_removed, uint64_t& bytes_freed);
// The versions, libraries and assets trees. While a version download runs nothing is
// removed: its temporary files are still being written.
PartialDownloadCleanup clear_partial_downloads(const std::filesystem::path& game_dir);
Json partial_download_cleanup_to_json(const PartialDownloadCleanup& c);

}  // namespace corvalith::commands::downloader
