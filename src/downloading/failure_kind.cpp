/*
 * Sorts download failures in two steps: a client error becomes a FailureKind, then a Failure's
 * kind, HTTP status or system error number becomes a FailureCause. is_final_write_failure and
 * write_failure_cause reuse the second step, so they agree with it on every error number, while
 * write_failure_text picks its sentence from the number itself. The only lasting state is the
 * codec table, built once and then only read.
 */
#include "downloading/failure_kind.h"

#include <cerrno>

#include "core/fs.h"

namespace corvalith::downloading {

FailureKind kind_of(const net::HttpError& e) {
  // The flags are tested before the kind because they say more: with proxy_refused set, an error
  // of kind Connect still gives ProxyRefused, and proxy_refused also wins over unreachable.
  if (e.proxy_refused) return FailureKind::ProxyRefused;
  if (e.unreachable) return FailureKind::Unreachable;
  switch (e.kind) {
    case net::HttpErrorKind::Timeout:
      return FailureKind::Timeout;
    case net::HttpErrorKind::Connect:
      return FailureKind::Unreachable;
    case net::HttpErrorKind::Request:
      return FailureKind::Request;
    case net::HttpErrorKind::Decode:
      return FailureKind::Decode;
    case net::HttpErrorKind::Aborted:
    case net::HttpErrorKind::TooLarge:
    case net::HttpErrorKind::Other:
      return FailureKind::Network;
  }
  // Reached only by a value outside the cases above; the switch has no default label, so the
  // compiler can warn when a new enumerator is left out.
  return FailureKind::Network;
}

FailureCause cause_of(const Failure& f) {
  switch (f.kind) {
    case FailureKind::Unreachable:
      return FailureCause::Unreachable;
    case FailureKind::Timeout:
    case FailureKind::Stalled:
      return FailureCause::Timeout;
    case FailureKind::Network:
    case FailureKind::Decode:
      return FailureCause::ConnectionLost;
    case FailureKind::Request:
      return FailureCause::Request;
    case FailureKind::ProxyRefused:
      return FailureCause::ProxyRefused;
    case FailureKind::HttpStatus:
      // The status counts only for this kind: 404 gives NotFound, 429 or 503 gives HttpStatus.
      return f.status == 404 ? FailureCause::NotFound : FailureCause::HttpStatus;
    case FailureKind::SizeMismatch:
      return FailureCause::SizeMismatch;
    case FailureKind::DigestMismatch:
      return FailureCause::DigestMismatch;
    case FailureKind::Missing:
      return FailureCause::FileMissing;
    case FailureKind::Unverified:
      return FailureCause::Disk;
    case FailureKind::Disk:
      // A Disk failure whose error number is unknown carries 0, which matches none of the cases
      // and ends as plain Disk.
      switch (f.os_error) {
        case ENOSPC:
        case EDQUOT:
          return FailureCause::DiskFull;
        case EROFS:
        case EACCES:
        case EPERM:
          return FailureCause::NoPermission;
        case ENOENT:
          return FailureCause::FileMissing;
        default:
          return FailureCause::Disk;
      }
  }
  return FailureCause::ConnectionLost;
}

const rec::EnumCodec<FailureCause>& cause_codec() {
  // Initialised on the first call, which C++ makes safe across threads, and the returned reference
  // stays valid afterwards. A new FailureCause needs its own row here.
  static const rec::EnumCodec<FailureCause> codec{{
      {"proxy_refused", FailureCause::ProxyRefused},
      {"disk_full", FailureCause::DiskFull},
      {"no_permission", FailureCause::NoPermission},
      {"not_found", FailureCause::NotFound},
      {"timeout", FailureCause::Timeout},
      {"unreachable", FailureCause::Unreachable},
      {"file_missing", FailureCause::FileMissing},
      {"digest_mismatch", FailureCause::DigestMismatch},
      {"connection_lost", FailureCause::ConnectionLost},
      {"size_mismatch", FailureCause::SizeMismatch},
      {"http_status", FailureCause::HttpStatus},
      {"disk", FailureCause::Disk},
      {"request", FailureCause::Request},
  }};
  return codec;
}

bool spoils_partial_file(FailureKind kind) {
  return kind == FailureKind::SizeMismatch || kind == FailureKind::DigestMismatch || kind == FailureKind::Missing ||
         kind == FailureKind::Unverified;
}

bool is_final_write_failure(const Failure& f) {
  // Only a Disk failure can qualify, since cause_of gives these two causes for no other kind; an
  // HTTP 403 is HttpStatus and gives false.
  const FailureCause c = cause_of(f);
  return c == FailureCause::DiskFull || c == FailureCause::NoPermission;
}

FailureCause write_failure_cause(const WriteFailure& f) {
  return cause_of(Failure{{}, FailureKind::Disk, 0, f.os_error});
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
    // Takes EACCES and EPERM, the numbers left over once is_final_write_failure has accepted the
    // failure. A number it would not accept gets the permission text too, so filter before
    // calling.
    default:
      return fmt::format(
          "Download stopped: there is no permission to write to {} ({}). Fix the folder's permissions and try again.",
          folder, cause);
  }
}

}  // namespace corvalith::downloading
