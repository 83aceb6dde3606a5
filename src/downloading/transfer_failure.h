// How a failed attempt of a batch item is worded (its kind is failure_kind.h's kind_of):
// the one place that turns a transfer error into the text the batch reports. Internal to
// downloading/; callers use download_manager.h. Pure functions, safe from any thread.
#pragma once

#include <string>

#include "net/http.h"

namespace corvalith::downloading {

// The text of a transfer that ended with a client error. Before the answer's head, the kind
// says why no answer came ("Connection timed out", "Failed to connect", "Request failed: {}",
// "Network error: {}"); after it, why the body stopped ("Download timed out - connection may
// be unstable", "Failed to decode response - connection dropped", "Stream interrupted: {}").
// The request sent again without a range after a refused resume has texts of its own.
std::string transfer_failure_text(const net::HttpError& err, bool head_seen, bool without_range_retry);

}  // namespace corvalith::downloading
