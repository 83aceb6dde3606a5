/*
 * Reads the game folder in two ways: one scan lists the versions that are fully there, the other
 * deletes leftover temporary files. The version scan goes by the markers that the download flow
 * writes, and adds the complete marker to folders that have neither. The cleanup asks the download
 * flag first, since a running download's temporary files look just like abandoned ones. File
 * system errors lead to skipped entries or a shorter result, not to a failure for the caller.
 */
#include "commands/downloader/installed.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "commands/downloader/download_state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/utf8.h"

namespace corvalith::commands::downloader {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::downloader";

// Empty for a missing path, a folder or an unreadable size. An existing file of 0 bytes gives 0,
// so callers have to test for that separately.
std::optional<uint64_t> file_size_of(const stdfs::path& p) {
  std::error_code ec;
  if (!stdfs::is_regular_file(p, ec)) return std::nullopt;
  auto size = stdfs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

// An unreadable file, broken JSON or a missing or non-string type all give "release", so a damaged
// version JSON does not drop the version from the list.
std::string version_type(const stdfs::path& json_path) {
  auto text = fs::read_file(json_path);
  if (!text) return "release";
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return "release";
  auto it = value->find("type");
  if (it == value->end() || !it->is_string()) return "release";
  return it->get<std::string>();
}

}  // namespace

std::vector<InstalledVersion> get_installed_versions(const stdfs::path& game_dir) {
  std::vector<InstalledVersion> out;
  const stdfs::path versions = game_dir / "versions";
  std::error_code ec;
  stdfs::directory_iterator it(versions, ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;  // follows a link to a folder
    std::string id = it->path().filename().string();
    // The id ends up in JSON, whose text has to be UTF-8.
    if (!utf8::valid(id)) continue;
    const stdfs::path dir = it->path();
    const stdfs::path jar = dir / (id + ".jar");
    const stdfs::path json = dir / (id + ".json");
    // Has to stay equal to kCompleteMarker in download_version.h, as the name below has to match
    // kIncompleteMarker.
    const stdfs::path marker = dir / ".download_complete";
    std::error_code e1, e2, e3;
    if (!stdfs::exists(jar, e1) || !stdfs::exists(json, e2)) continue;
    if (!stdfs::exists(marker, e3)) {
      // A download that stopped part-way left its files behind: not installed.
      std::error_code e4;
      if (stdfs::exists(dir / ".download_incomplete", e4)) continue;
      auto jar_size = file_size_of(jar);
      auto json_size = file_size_of(json);
      if (!jar_size || !json_size || *jar_size == 0 || *json_size == 0) continue;
      // With the marker written, later scans skip the size checks. If the write fails the version
      // is still listed, and the next scan tries again.
      if (fs::write_file_atomic(marker, id)) {
        log::debug(kTarget, "Retroactively created download marker for version {}", id);
      }
    }
    out.push_back(InstalledVersion{id, version_type(json), std::nullopt});
  }
  // Descending by plain character order, not by version number: "1.9" comes before "1.21" because
  // '9' is greater than '2'.
  std::sort(out.begin(), out.end(), [](const InstalledVersion& a, const InstalledVersion& b) { return a.id > b.id; });
  return out;
}

const rec::Record<InstalledVersion>& record_of(const InstalledVersion*) {
  static const rec::Record<InstalledVersion> r("InstalledVersion",
                                               {
                                                   rec::required("id", &InstalledVersion::id),
                                                   rec::required("type", &InstalledVersion::type),
                                                   rec::optional("lastPlayed", &InstalledVersion::lastPlayed),
                                               });
  return r;
}

const rec::Record<PartialDownloadCleanup>& record_of(const PartialDownloadCleanup*) {
  static const rec::Record<PartialDownloadCleanup> r(
      "PartialDownloadCleanup", {
                                    rec::required("files_removed", &PartialDownloadCleanup::files_removed),
                                    rec::required("bytes_freed", &PartialDownloadCleanup::bytes_freed),
                                });
  return r;
}

Json installed_versions_to_json(const std::vector<InstalledVersion>& list) { return rec::write(list); }

void remove_partial_files(const stdfs::path& folder, uint64_t& files_removed, uint64_t& bytes_freed) {
  std::error_code ec;
  // symlink_status does not follow links, so a starting folder that is itself a link is left alone
  // too.
  auto st = stdfs::symlink_status(folder, ec);
  if (ec || !stdfs::is_directory(st)) return;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path p = it->path();
    std::error_code sec;
    auto entry_status = it->symlink_status(sec);
    if (sec) continue;
    // Links are left alone: following one could walk out of the game folder or loop.
    if (stdfs::is_directory(entry_status)) {
      remove_partial_files(p, files_removed, bytes_freed);
      continue;
    }
    if (!stdfs::is_regular_file(entry_status)) continue;
    const std::string name = p.filename().string();
    auto dot = name.rfind('.');
    // Only the part after the last dot counts, and it must be exactly "tmp": "a.download.tmp" is
    // removed, while "a.tmp.jar", "tmp" and the bare ".tmp" stay.
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "tmp") != 0) continue;
    std::error_code size_ec;
    // Read before the removal, as there is nothing to measure afterwards. If it fails, the file
    // still counts as removed, with 0 bytes.
    uint64_t size = stdfs::file_size(p, size_ec);
    if (size_ec) size = 0;
    std::error_code rm_ec;
    if (stdfs::remove(p, rm_ec) && !rm_ec) {
      ++files_removed;
      bytes_freed += size;
      log::info(kTarget, "Removed partial download: {}", p.string());
    }
  }
}

PartialDownloadCleanup clear_partial_downloads(const stdfs::path& game_dir) {
  PartialDownloadCleanup c;
  if (!download_in_progress()) {
    for (const char* sub : {"versions", "libraries", "assets"}) {
      remove_partial_files(game_dir / sub, c.files_removed, c.bytes_freed);
    }
  }
  log::info(kTarget, "Cleared {} partial download files, freed {} bytes", c.files_removed, c.bytes_freed);
  return c;
}

Json partial_download_cleanup_to_json(const PartialDownloadCleanup& c) { return rec::write(c); }

}  // namespace corvalith::commands::downloader
