#include "downloading/failure_kind.h"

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

}  // namespace corvalith::downloading
