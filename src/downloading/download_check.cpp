/*
 * Decides whether a finished temporary file may become the item's file. The cheap size comparison
 * runs first, then the digest comparison, and the move into place comes last, so a file that fails
 * a check never reaches the destination. An expectation the item doesn't carry is skipped.
 */
#include "downloading/download_check.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "downloading/file_sink.h"

namespace corvalith::downloading {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::download_manager";
namespace stdfs = std::filesystem;

// A path as the messages show it: quoted, backslashes and quotes escaped.
std::string quoted(const stdfs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    // The escape goes in ahead of the character itself: a"b comes out as "a\"b".
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

DownloadStatus verify_downloaded_file(const DownloadItem& item, const std::filesystem::path& temp, uint64_t bytes,
                                      std::chrono::steady_clock::time_point start,
                                      const std::optional<std::string>& streamed_sha1) {
  // Compares the caller's byte count, not the size on disk: 990 bytes against an expected 1000
  // fail here before any digest is looked at.
  if (item.expected_size && bytes != *item.expected_size) {
    fs::remove_quietly(temp);
    return failure(FailureKind::SizeMismatch, "Size mismatch: expected {} bytes, got {} bytes (download took {:.1f}s)",
                   *item.expected_size, bytes, seconds_since(start));
  }
  if (item.expected_sha1) {
    struct stat st {};
    if (::stat(temp.c_str(), &st) != 0) {
      // Saved at once, since later calls may overwrite errno.
      int e = errno;
      // Classified on the error code: a scanner that took the file away, or locked it.
      if (e == ENOENT || e == EACCES || e == EPERM) {
        if (destination_holds(item)) {
          log::debug(kTarget, "Temp file gone but final file already valid for {}", item.name);
          // After EACCES or EPERM the temporary file may still exist, so it is removed on this
          // success path too.
          fs::remove_quietly(temp);
          return {};
        }
        return failure(
            FailureKind::Missing,
            "SHA1 compute error: temp file disappeared after download (wrote {} bytes in {:.1f}s, path: {}). This "
            "may be caused by antivirus software quarantining the file.",
            bytes, seconds_since(start), quoted(temp));
      }
      // With an error code the query can't throw; if it fails, the message reports false.
      std::error_code ec;
      bool exists = stdfs::exists(temp, ec);
      return failure(FailureKind::Unverified,
                     "SHA1 compute error: {} (file exists: {}, actual size on disk: {}, wrote: {} bytes, expected: {} "
                     "bytes, path: {})",
                     fs::os_error(e), exists, log::debug_optional(std::optional<uint64_t>()), bytes,
                     log::debug_optional(item.expected_size), quoted(temp));
    }
    const std::string computed = streamed_sha1.value_or("");
    // Only the expected digest is lowercased, so the streamed one must arrive as lowercase hex.
    if (computed != ascii::to_lower(*item.expected_sha1)) {
      fs::remove_quietly(temp);
      return failure(FailureKind::DigestMismatch,
                     "SHA1 mismatch: expected {}, got {} (file size: {}, expected size: {}, download took {:.1f}s)",
                     *item.expected_sha1, computed, log::debug_optional(std::optional<uint64_t>(st.st_size)),
                     log::debug_optional(item.expected_size), seconds_since(start));
    }
  }
  // Without an expected digest, control gets here with no stat of the temporary file.
  return move_into_place(item, temp);
}

}  // namespace corvalith::downloading
