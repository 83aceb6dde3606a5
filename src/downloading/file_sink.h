// Where one item's bytes go: "<stem>.download" beside the destination, written as the body
// arrives, with its SHA-1 computed on the way (a resumed file's first bytes are hashed when it
// is reopened), synced, then renamed onto the destination once checked (download_check.h).
// Internal to downloading/; callers use download_manager.h.
//
// A FileSink belongs to one item's transfer and is used by the thread running it; it owns its
// file descriptor and closes it when closed, opened fresh or destroyed. Errors are the texts the
// batch reports for a failed attempt, with their kind (a size mismatch, else a disk error with
// the system's error number).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "downloading/download_manager.h"
#include "downloading/failure_kind.h"
#include "net/checksum.h"

namespace corvalith::downloading {

class FileSink {
 public:
  FileSink() = default;
  ~FileSink() { close(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Where a new attempt starts: the size of a partial file young enough (300 s) and smaller
  // than the expected size, else 0; a stale or oversized partial is removed, and so is a link
  // or a file with a second name in its place (measured without following it).
  static uint64_t resume_offset(const std::filesystem::path& temp, const DownloadItem& item);

  // Makes `temp` a new, empty file, whatever had that name gone first and never written
  // through (fs::create_fresh_file): "Failed to create temp file: {}". With `hash` the digest
  // starts empty.
  DownloadStatus open_fresh(const std::filesystem::path& temp, bool hash);
  // Appends to the first `offset` bytes of `temp`, which feed the digest first so that the
  // check covers them: "Failed to open temp file for resume: {}". A link in its place is not
  // followed, and a file that is no longer the one measured is removed.
  DownloadStatus open_for_resume(const std::filesystem::path& temp, uint64_t offset, bool hash);
  // One piece of the body. Past `limit` bytes the body is not the published file, however it
  // ends: the temporary file is removed and the write fails ("Size mismatch: ...").
  DownloadStatus write(const std::filesystem::path& temp, std::optional<uint64_t> limit, const char* data, size_t len);
  // "Sync error: {}"; the file stays open.
  DownloadStatus sync();
  void close();
  // Forgets the previous attempt's byte count and digest.
  void reset();

  bool is_open() const { return fd_ >= 0; }
  // Bytes in the file, a resumed file's first part included.
  uint64_t bytes() const { return bytes_; }
  // The lower-case SHA-1 of every byte in the file, none when not hashing; once only.
  std::optional<std::string> take_digest();

 private:
  int fd_ = -1;
  std::optional<net::Digest> sha1_;
  uint64_t bytes_ = 0;
};

// Whether the item's destination already holds its file by SHA-1 (false without a digest).
bool destination_holds(const DownloadItem& item);

// Renames the checked temporary file onto the item's path, trying again shortly while the
// system refuses it for permissions (a scanner may hold the file): "Rename error: {}". When
// the destination already holds the right file, the temporary file goes and that counts as
// done. May sleep: up to 150 ms.
DownloadStatus move_into_place(const DownloadItem& item, const std::filesystem::path& temp);

}  // namespace corvalith::downloading
