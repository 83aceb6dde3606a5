/*
 * Turns one GET into a bounded series of attempts and passes the first complete 2xx body to the
 * caller's reader. Each pass sorts its reply in a fixed order: no head at all, 429, an HTML
 * answer, another non-2xx status, a broken body, then the reader. Failures that may pass are
 * stored as the latest error text and retried, while the filter error, an oversized body and a
 * reader's refusal end the call at once. Waits go through the caller's RetryClock, with lengths
 * taken from the locale variables, the retry number and Retry-After.
 */
#include "net/json_request.h"

#include <cstdlib>

#include "core/log.h"
#include "core/random.h"
#include "core/utf8.h"

namespace corvalith::net {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::net::http";

// Upper-cases what can turn into the ASCII letters we look for: ASCII itself and the dotless
// i (U+0131), whose capital is "I". Other characters are kept as they are.
std::string upper_for_match(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (static_cast<unsigned char>(c) == 0xc4 && i + 1 < s.size() &&
               static_cast<unsigned char>(s[i + 1]) == 0xb1) {
      out.push_back('I');
      // Steps over the second byte of the dotless i, so its two bytes become one letter.
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Tab and bytes 32 to 126 pass. A header value with any other byte counts as unreadable:
// Retry-After then falls back to its default and Content-Type is not searched.
bool visible_text(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

bool in_slow_region() {
  std::string value;
  const char* lc_all = std::getenv("LC_ALL");
  const char* lang = std::getenv("LANG");
  // A value that is not valid UTF-8 counts as unset, so LANG gets its turn. With neither usable,
  // the text stays empty and no code matches.
  if (lc_all && utf8::valid(lc_all))
    value = lc_all;
  else if (lang && utf8::valid(lang))
    value = lang;
  const std::string up = upper_for_match(value);
  for (std::string_view code : {"_IN", "_BD", "_PK", "_NP", "_LK", "_ID", "_PH", "_BR"})
    if (up.find(code) != std::string::npos) return true;
  return false;
}

uint64_t retry_delay_ms(bool long_regional_delays, uint32_t attempt) {
  static constexpr uint64_t kNormal[] = {1000, 2000, 4000, 8000};
  static constexpr uint64_t kSlow[] = {1500, 3500, 7500, 15000};
  static constexpr uint64_t kSlowLong[] = {2000, 5000, 10000, 20000};
  const uint64_t* table = kNormal;
  if (in_slow_region()) table = long_regional_delays ? kSlowLong : kSlow;
  // Retries 1 to 3 take rows 0 to 2; 0 and everything from 4 up take the last row, which keeps the
  // index inside the table.
  size_t row = attempt >= 1 && attempt <= 3 ? attempt - 1 : 3;
  auto jitter = static_cast<uint16_t>(random::jitter_engine()()) % 350;
  return table[row] + jitter;
}

uint64_t retry_after_seconds(const std::string* header, uint64_t cap) {
  constexpr uint64_t kDefault = 5;
  uint64_t secs = kDefault;
  if (header && !header->empty() && visible_text(*header)) {
    std::string_view v = *header;
    if (v.front() == '+') v.remove_prefix(1);
    bool good = !v.empty();
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') {
        good = false;
        break;
      }
      auto d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, so n never wraps. A number too big for 64 bits is unreadable and
      // gives 5, whereas "120" under a cap of 60 gives 60.
      if (n > (UINT64_MAX - d) / 10) {
        good = false;
        break;
      }
      n = n * 10 + d;
    }
    if (good) secs = n;
  }
  return std::min(secs, cap);
}

Result<std::string> http_get_json_text_with_retry(const HttpClient& client, std::string_view url,
                                                  std::string_view context, const JsonRetryOptions& options,
                                                  const BodyReader& read, const RetryClock& clock) {
  using std::chrono::milliseconds;
  if (options.pace_first_request) clock.sleep(milliseconds(150));
  std::string last_error;
  for (uint32_t attempt = 0; attempt <= options.max_retries; ++attempt) {
    if (attempt > 0) {
      uint64_t delay = retry_delay_ms(options.long_regional_delays, attempt);
      log::info(kTarget, "{}: Retry {}/{} after {}ms", context, attempt, options.max_retries, delay);
      if (options.on_retry) options.on_retry(attempt, options.max_retries);
      clock.sleep(milliseconds(delay));
    }
    HttpReply reply = client.get(url);
    const HttpResponse& res = reply.response;
    // A reply can hold both a status and an error, when the transfer broke after the head. The
    // status is then judged first, so a 404 with a broken body is reported as HTTP 404.
    const bool head = res.status != 0;
    if (!reply.ok() && !head) {
      if (reply.error->kind == HttpErrorKind::Timeout)
        last_error =
            fmt::format("{}: Connection timed out (attempt {}/{})", context, attempt + 1, options.max_retries + 1);
      else if (reply.error->kind == HttpErrorKind::Connect)
        last_error =
            fmt::format("{}: Failed to connect (attempt {}/{})", context, attempt + 1, options.max_retries + 1);
      else
        last_error = fmt::format("{}: {}", context, reply.error->text);
      log::warn(kTarget, "{}", last_error);
      continue;
    }
    if (res.status == 429) {
      uint64_t secs = retry_after_seconds(res.header("retry-after"), 60);
      last_error = fmt::format("{}: Rate limited (HTTP 429), retry-after {}s", context, secs);
      log::warn(kTarget, "{}", last_error);
      // The table delay of the next attempt comes on top of this wait.
      clock.sleep(std::chrono::seconds(secs));
      continue;
    }
    // Stands before the status check, so an HTML page ends the call whether it came with 200 or
    // 403.
    if (options.detect_network_filter) {
      const std::string* ct = res.header("content-type");
      if (ct && visible_text(*ct) && ct->find("text/html") != std::string::npos) {
        return fail(
            "Network filter detected: Your network may be blocking access to {}. Try using a different "
            "network or contact your network administrator.",
            url);
      }
    }
    if (res.status < 200 || res.status > 299) {
      last_error = fmt::format("{}: HTTP {}", context, status_text(res.status));
      log::warn(kTarget, "{}", last_error);
      continue;
    }
    if (!reply.ok()) {
      last_error = fmt::format("{}: Failed to read response body: {}", context, reply.error->text);
      log::warn(kTarget, "{}", last_error);
      // The same document comes back as large the next time.
      if (reply.error->kind == HttpErrorKind::TooLarge) return fail(std::move(last_error));
      continue;
    }
    // The reader runs at most once per call, since both outcomes return.
    if (auto st = read(res.body); !st) {
      std::string msg = fmt::format("{}: Failed to parse response: {}", context, st.error());
      log::warn(kTarget, "{}", msg);
      return fail(std::move(msg));
    }
    return std::move(reply.response.body);
  }
  // Every path that reaches another pass has set last_error, so this is the last attempt's
  // failure.
  return fail(std::move(last_error));
}

}  // namespace corvalith::net
