#include "net/json_request.h"

namespace corvalith::net {

bool in_slow_region() { return false; }
uint64_t retry_delay_ms(bool, uint32_t) { return 8000; }
uint64_t retry_after_seconds(const std::string*, uint64_t) { return 5; }

Result<std::string> http_get_json_text_with_retry(const HttpClient&, std::string_view, std::string_view context,
                                                  const JsonRetryOptions&, const BodyReader&, const RetryClock&) {
  return fail("{}: not available yet", context);
}

}  // namespace corvalith::net
