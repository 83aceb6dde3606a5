// The `java-setup-progress` event of the runtime set-ups. Emitting never fails the caller:
// an event that cannot be delivered is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvalith::commands::java {

inline constexpr std::string_view kSetupProgressEvent = "java-setup-progress";

// The download's retry under way: on the "downloading" events from its wait until the next
// attempt ends.
struct SetupRetry {
  uint32_t attempt = 0;   // the attempt under way or to come, 2 for the first retry
  uint32_t attempts = 0;  // attempts in all that failures of the last one's kind allow
  std::string last_error;
};

struct JavaSetupProgress {
  std::string status;
  std::string stage;  // "downloading", "extracting", "unblocking", "cleaning", "verifying", "complete"
  uint64_t current = 0;
  uint64_t total = 100;
  float percentage = 0;
  std::string java_version;                   // the runtime's label
  std::optional<uint32_t> attempt, attempts;  // while retrying only
  std::optional<std::string> last_error;
};

// {status, stage, current, total, percentage, javaVersion[, attempt, attempts, lastError]};
// the percentage is written as the shortest decimal of its single-precision value.
Json to_json(const JavaSetupProgress& p);

// 0 when total is 0, else min(current / total × 100, 100) in single precision.
float setup_percentage(uint64_t current, uint64_t total);
// The integer part of min(done / whole × 100, 100) in single precision; 0 when whole is 0.
uint64_t share_of_100(uint64_t done, uint64_t whole);

void emit_java_setup_progress(std::string_view stage, std::string_view status, uint64_t current, uint64_t total,
                              std::string_view java_version, const std::optional<SetupRetry>& retry = std::nullopt);

}  // namespace corvalith::commands::java
