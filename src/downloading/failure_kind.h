// What went wrong with a download or a file check, as a value beside its text: the retry
// rules, the fresh start after bad bytes and the integrity check's counts read the kind, never
// the words; the text is what the caller shows, unchanged, and its cause what the caller is told
// beside it. Plain values, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/record.h"
#include "core/result.h"
#include "net/http.h"

namespace corvalith::downloading {

enum class FailureKind : uint8_t {
  Unreachable,     // no connection was made: refused, no route, name unknown, TLS, the connect limit
  Timeout,         // the request or its body took longer than its limit
  Stalled,         // the body came slower than the minimum rate for a whole window
  Network,         // the connection broke off, or the answer ended or failed on the way
  Request,         // the request could not be sent (address, scheme, redirects, send failure)
  ProxyRefused,    // the proxy refused its credentials (its 407, or a 401 no server sent)
  Decode,          // the body could not be decoded (chunking, content encoding)
  HttpStatus,      // an answer outside 2xx (its status rides beside: 429 too)
  SizeMismatch,    // more or fewer bytes than published
  DigestMismatch,  // the bytes are not the published digest
  Missing,         // a file that should be there is not (gone before its check, absent when verified)
  Unverified,      // the file could not be checked (a read error, a refused path)
  Disk,            // a local folder or file could not be made, written, synced or moved
};

// The kind of a transfer that ended with a client error.
FailureKind kind_of(const net::HttpError& error);

struct Failure;

// What the caller is told a failure was, beside its text: the kind, refined where the status
// or the system's error changes what the player can do about it. Earlier values tell more:
// where one text stands for many failures (a batch), the earliest cause among them is its cause.
enum class FailureCause : uint8_t {
  ProxyRefused,
  DiskFull,      // no space, or the quota reached
  NoPermission,  // a read-only drive, or no permission to write
  NotFound,      // HTTP 404
  Timeout,       // Timeout and Stalled
  Unreachable,
  FileMissing,  // Missing, and a local file gone (ENOENT)
  DigestMismatch,
  ConnectionLost,  // Network and Decode
  SizeMismatch,
  HttpStatus,  // any other answer outside 2xx
  Disk,        // any other local failure, Unverified too
  Request,
};

FailureCause cause_of(const Failure& failure);
// The names in answers and events, e.g. "disk_full": the one table of them.
const rec::EnumCodec<FailureCause>& cause_codec();
// The earlier of the two (the one that tells more).
inline FailureCause telling(FailureCause a, FailureCause b) { return a < b ? a : b; }

// Whether the bytes written so far are known to be wrong (size or digest, or a file that could
// not be checked): the next attempt starts from an empty file instead of resuming.
bool spoils_partial_file(FailureKind kind);

struct Failure {
  std::string message;  // the text the caller sees
  FailureKind kind = FailureKind::Network;
  long status = 0;   // the HTTP status when an answer came, else 0
  int os_error = 0;  // with Disk: the system's error number, when one is known
};

template <class... A>
Failure failure(FailureKind kind, fmt::format_string<A...> f, A&&... args) {
  return Failure{fmt::format(f, std::forward<A>(args)...), kind};
}

// A Disk failure with the system's error number beside its text.
template <class... A>
Failure disk_failure(int os_error, fmt::format_string<A...> f, A&&... args) {
  return Failure{fmt::format(f, std::forward<A>(args)...), FailureKind::Disk, 0, os_error};
}

// Whether a local write failed for a reason no retry can change while the player does nothing:
// no space (ENOSPC, EDQUOT), a read-only file system (EROFS) or no permission (EACCES, EPERM).
// Such a failure ends a whole batch, not only its file.
bool is_final_write_failure(const Failure& failure);

// Where such a failure happened: the folder of the file, and the system's error number.
struct WriteFailure {
  std::filesystem::path folder;
  int os_error = 0;
};
// What the player is told: the folder, the system's own words and what to do, e.g.
// "Download stopped: there is not enough disk space to write to {folder} (No space left on
// device (os error 28)). Free some space on that drive and try again."
std::string write_failure_text(const WriteFailure& failure);
FailureCause write_failure_cause(const WriteFailure& failure);

// Success, or a Failure: reads like a Status (ok(), error() for the text, CV_TRY), with the
// failure's kind beside it.
class [[nodiscard]] DownloadStatus {
 public:
  DownloadStatus() = default;
  DownloadStatus(Failure f) : failure_(std::move(f)) {}  // NOLINT: implicit by design

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return failure_->message; }
  // Only on failure.
  const Failure& failure() const& { return *failure_; }
  Failure&& failure() && { return std::move(*failure_); }

 private:
  std::optional<Failure> failure_;
};

}  // namespace corvalith::downloading
