// The retrying JSON request: a GET with a caller's client, paced retries with regional
// delays, HTTP 429 handling, the network-filter check, then the caller's record reader.
// Blocking: it runs on the caller's task and waits through the RetryClock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "net/http.h"

namespace corvalith::net {

struct JsonRetryOptions {
  uint32_t max_retries = 3;            // attempts in all: max_retries + 1
  bool pace_first_request = false;     // 150 ms before the first attempt
  bool long_regional_delays = false;   // the longer slow-region table
  bool detect_network_filter = false;  // an HTML answer ends the call with the filter error
  // Told (retry number from 1, max_retries) before the wait of each retry; optional.
  std::function<void(uint32_t attempt, uint32_t max_retries)> on_retry;
};

// Reads LC_ALL (when set, even empty), else LANG; upper-cased, looks for the eight region codes.
bool in_slow_region();
// Table delay for the retry number `attempt` (1 = first retry) plus 0..349 ms.
uint64_t retry_delay_ms(bool long_regional_delays, uint32_t attempt);
// Seconds of a 429's Retry-After: 5 when absent or unreadable, capped at `cap`.
uint64_t retry_after_seconds(const std::string* header, uint64_t cap);

// Reads the body text into the caller's record; answers the reader's error text on failure.
using BodyReader = std::function<Status(std::string_view body)>;

// The core loop. On success answers the body text that `read` accepted. Every message starts
// with `context`, except the network-filter error.
Result<std::string> http_get_json_text_with_retry(const HttpClient& client, std::string_view url,
                                                  std::string_view context, const JsonRetryOptions& options,
                                                  const BodyReader& read, const RetryClock& clock = {});

// Generic form: `read` is any callable `Result<T>(std::string_view body)`. When `body` is given
// it receives the text that `read` accepted (the version manifest stores it as it came); it is
// left as it was on failure.
template <class T, class F>
Result<T> http_get_json_with_retry(const HttpClient& client, std::string_view url, std::string_view context,
                                   const JsonRetryOptions& options, F&& read, const RetryClock& clock = {},
                                   std::string* body = nullptr) {
  std::optional<T> out;
  auto text = http_get_json_text_with_retry(
      client, url, context, options,
      [&](std::string_view accepted) -> Status {
        Result<T> r = read(accepted);
        if (!r) return std::move(r).take_error();
        out = std::move(r).value();
        return {};
      },
      clock);
  if (!text) return std::move(text).take_error();
  if (body) *body = std::move(text).value();
  return std::move(*out);
}

}  // namespace corvalith::net
