/*
 * Chooses one fixed or formatted text from three facts, tested in order: whether the head arrived,
 * whether this was the retry without a range, then the error's kind.
 */
#include "downloading/transfer_failure.h"

#include <fmt/format.h>

namespace corvalith::downloading {

std::string transfer_failure_text(const net::HttpError& err, bool head_seen, bool without_range_retry) {
  if (!head_seen) {
    // Tested before the kinds, so a timeout on this retry reads "Network error on retry without
    // range: ...", not "Connection timed out".
    if (without_range_retry) return fmt::format("Network error on retry without range: {}", err.text);
    if (err.kind == net::HttpErrorKind::Timeout) return "Connection timed out";
    if (err.kind == net::HttpErrorKind::Connect) return "Failed to connect";
    if (err.kind == net::HttpErrorKind::Request) return fmt::format("Request failed: {}", err.text);
    return fmt::format("Network error: {}", err.text);
  }
  if (without_range_retry) return fmt::format("Stream interrupted: {}", err.text);
  if (err.kind == net::HttpErrorKind::Timeout) return "Download timed out - connection may be unstable";
  if (err.kind == net::HttpErrorKind::Decode) return "Failed to decode response - connection dropped";
  return fmt::format("Stream interrupted: {}", err.text);
}

}  // namespace corvalith::downloading
