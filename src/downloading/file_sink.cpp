/*
 * Carries one item's bytes from a partial file to the finished destination. resume_offset decides
 * where an attempt starts, one of the two open functions sets the descriptor, byte count and
 * digest, and write then advances the count and the digest together, so both describe the same
 * bytes. A file must be open before write or sync. close gives up only the descriptor; the count
 * and digest stay readable until reset. move_into_place works on paths alone, after the checks.
 */
#include "downloading/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/ascii.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/runtime.h"

namespace corvalith::downloading {

namespace {

constexpr std::string_view kTarget = "corvalith_lib::downloading::download_manager";
constexpr auto kStaleTemp = std::chrono::seconds(300);

namespace stdfs = std::filesystem;

}  // namespace

uint64_t FileSink::resume_offset(const stdfs::path& temp, const DownloadItem& item) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0) return 0;
  // Only a file of our own is resumed: appending through a link, or to a file that has a
  // second name, would write outside the folder.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    log::warn(kTarget, "Replacing {} at the temp file of {} with a fresh file",
              S_ISLNK(st.st_mode) ? "a link" : "another entry", item.name);
    fs::remove_quietly(temp);
    return 0;
  }
  auto mtime = std::chrono::system_clock::from_time_t(st.st_mtime);
  auto size = static_cast<uint64_t>(st.st_size);
  // A modification time in the future gives a negative age, so such a file counts as fresh.
  if (std::chrono::system_clock::now() - mtime > kStaleTemp) {
    log::debug(kTarget, "Removing stale temp file for {}", item.name);
    fs::remove_quietly(temp);
    return 0;
  }
  // An equal size is refused as well, because no bytes would be left to request: with 1000
  // expected, a partial of 999 resumes at 999 and one of 1000 starts again at 0. Without an
  // expected size there is no upper bound.
  if (item.expected_size && size >= *item.expected_size) {
    log::debug(kTarget, "Temp file for {} is {} bytes (expected {}), deleting corrupt partial", item.name, size,
               *item.expected_size);
    fs::remove_quietly(temp);
    return 0;
  }
  return size;
}

DownloadStatus FileSink::open_fresh(const stdfs::path& temp, bool hash) {
  close();
  fd_ = fs::create_fresh_file(temp);
  if (fd_ < 0) {
    // Saved at once, since later calls, the formatting included, may overwrite errno.
    const int e = errno;
    return disk_failure(e, "Failed to create temp file: {}", fs::os_error(e));
  }
  if (hash) sha1_.emplace(net::HashKind::Sha1);
  bytes_ = 0;
  return {};
}

DownloadStatus FileSink::open_for_resume(const stdfs::path& temp, uint64_t offset, bool hash) {
  // Read access is needed because the bytes already present are hashed through this same
  // descriptor; O_APPEND puts each write at the end of the file.
  fd_ = ::open(temp.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    return disk_failure(e, "Failed to open temp file for resume: {}", fs::os_error(e));
  }
  // What resume_offset measured may have been swapped since: the next attempt starts afresh.
  struct stat st {};
  // fstat looks at the opened descriptor, not the name, so the file checked here is the one later
  // written to.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || static_cast<uint64_t>(st.st_size) < offset) {
    close();
    fs::remove_quietly(temp);
    return failure(FailureKind::Disk, "Failed to open temp file for resume: {}", "the file changed");
  }
  if (hash) {
    sha1_.emplace(net::HashKind::Sha1);
    char buf[65536];
    uint64_t left = offset;
    off_t pos = 0;
    // An offset of 150000 is read as 65536, 65536 and 18928 bytes. An interrupted read is
    // repeated; a read of 0 means the file ended early and is reported with error number 0.
    while (left > 0) {
      ssize_t r = ::pread(fd_, buf, std::min<uint64_t>(sizeof buf, left), pos);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        const int e = r < 0 ? errno : 0;
        return disk_failure(e, "Failed to open temp file for resume: {}",
                            e ? fs::os_error(e) : std::string("file shrank"));
      }
      sha1_->update(buf, static_cast<size_t>(r));
      left -= static_cast<uint64_t>(r);
      pos += r;
    }
  }
  bytes_ = offset;
  return {};
}

DownloadStatus FileSink::write(const stdfs::path& temp, std::optional<uint64_t> limit, const char* data, size_t len) {
  // Tested before writing, so no excess byte reaches the file: at 990 of 1000 bytes a piece of 10
  // passes and one of 11 fails.
  if (limit && bytes_ + len > *limit) {
    ::unlink(temp.c_str());
    return failure(FailureKind::SizeMismatch, "Size mismatch: expected {} bytes, got more", *limit);
  }
  if (!fs::write_all(fd_, {data, len})) {
    const int e = errno;
    return disk_failure(e, "Write error: {}", fs::os_error(e));
  }
  if (sha1_) sha1_->update(data, len);
  bytes_ += len;
  return {};
}

DownloadStatus FileSink::sync() {
  if (::fsync(fd_) != 0) {
    const int e = errno;
    return disk_failure(e, "Sync error: {}", fs::os_error(e));
  }
  return {};
}

void FileSink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileSink::reset() {
  bytes_ = 0;
  sha1_.reset();
}

std::optional<std::string> FileSink::take_digest() {
  std::optional<std::string> digest;
  if (sha1_) digest = sha1_->finish_hex();
  sha1_.reset();
  return digest;
}

bool destination_holds(const DownloadItem& item) {
  if (!item.expected_sha1) return false;
  auto d = download_manager_sha1_file(item.path);
  // Both sides are lowered because the expected digest may be written in upper case. A file that
  // cannot be read gives false, not an error.
  return d && ascii::to_lower(*d) == ascii::to_lower(*item.expected_sha1);
}

DownloadStatus move_into_place(const DownloadItem& item, const stdfs::path& temp) {
  std::error_code first;
  for (int tries = 0; tries < 4; ++tries) {
    std::error_code ec;
    stdfs::rename(temp, item.path, ec);
    if (!ec) return {};
    // The first error is the one reported, even if a later try fails differently.
    if (!first) first = ec;
    // Only permission errors are worth another try; others go straight to the destination check.
    // There is no pause after the fourth try, hence three waits of 50 ms at most.
    if (ec != std::errc::permission_denied && ec != std::errc::operation_not_permitted) break;
    if (tries < 3) {
      runtime::WaitScope waiting;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (destination_holds(item)) {
    fs::remove_quietly(temp);
    return {};
  }
  return disk_failure(first.value(), "Rename error: {}", fs::os_error(first));
}

}  // namespace corvalith::downloading
