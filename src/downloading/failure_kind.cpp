#include "downloading/failure_kind.h"

#include <cerrno>

#include "core/fs.h"

namespace corvalith::downloading {

FailureKind kind_of(const net::HttpError& e) {
  if (e.unreachable) return FailureKind::Unreachable;
  switch (e.kind) {
    case net::HttpErrorKind::Timeout: return FailureKind::Timeout;
    case net::HttpErrorKind::Connect: return FailureKind::Unreachable;
    case net::HttpErrorKind::Request: return FailureKind::Request;
    case net::HttpErrorKind::Decode: return FailureKind::Decode;
    case net::HttpErrorKind::Aborted:
    case net::HttpErrorKind::TooLarge:
    case net::HttpErrorKind::Other: return FailureKind::Network;
  }
  return FailureKind::Network;
}

bool spoils_partial_file(FailureKind kind) {
  return kind == FailureKind::SizeMismatch || kind == FailureKind::DigestMismatch || kind == FailureKind::Missing ||
         kind == FailureKind::Unverified;
}

bool is_final_write_failure(const Failure& f) {
  if (f.kind != FailureKind::Disk) return false;
  switch (f.os_error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM: return true;
    default: return false;
  }
}

std::string write_failure_text(const WriteFailure& f) {
  const std::string folder = fs::display(f.folder);
  const std::string cause = fs::os_error(f.os_error);
  switch (f.os_error) {
    case ENOSPC:
    case EDQUOT:
      return fmt::format(
          "Download stopped: there is not enough disk space to write to {} ({}). Free some space on that drive and "
          "try again.",
          folder, cause);
    case EROFS:
      return fmt::format("Download stopped: {} is on a read-only drive ({}). Make the drive writable and try again.",
                         folder, cause);
    default:
      return fmt::format(
          "Download stopped: there is no permission to write to {} ({}). Fix the folder's permissions and try again.",
          folder, cause);
  }
}

}  // namespace corvalith::downloading
