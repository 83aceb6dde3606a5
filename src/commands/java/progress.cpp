/*
 * Turns the state of a runtime set-up into progress events. Callers pass raw counts; the
 * percentage is worked out here, the values are gathered into one record, and that record is sent
 * as JSON under the set-up event name. Nothing is kept between calls, so each event is complete in
 * itself.
 */
#include "commands/java/progress.h"

#include <algorithm>
#include <string>

#include "core/events.h"
#include "core/record.h"

namespace corvalith::commands::java {

// A total of zero gives 0 instead of a division by zero. Counts past the total are capped: 50 of
// 200 gives 25, and 300 of 200 gives 100.
float setup_percentage(uint64_t current, uint64_t total) {
  if (total == 0) return 0.0f;
  return std::min(static_cast<float>(current) / static_cast<float>(total) * 100.0f, 100.0f);
}

// Whole-number form of the same calculation; the conversion drops the fraction, so 2 of 3 gives
// 66.
uint64_t share_of_100(uint64_t done, uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<uint64_t>(std::min(static_cast<float>(done) / static_cast<float>(whole) * 100.0f, 100.0f));
}

const rec::Record<JavaSetupProgress>& record_of(const JavaSetupProgress*) {
  static const rec::Record<JavaSetupProgress> r("JavaSetupProgress",
                                                {
                                                    rec::required("status", &JavaSetupProgress::status),
                                                    rec::required("stage", &JavaSetupProgress::stage),
                                                    rec::required("current", &JavaSetupProgress::current),
                                                    rec::required("total", &JavaSetupProgress::total),
                                                    rec::required("percentage", &JavaSetupProgress::percentage),
                                                    rec::required("javaVersion", &JavaSetupProgress::java_version),
                                                    rec::omitted("attempt", &JavaSetupProgress::attempt),
                                                    rec::omitted("attempts", &JavaSetupProgress::attempts),
                                                    rec::omitted("lastError", &JavaSetupProgress::last_error),
                                                });
  return r;
}

Json to_json(const JavaSetupProgress& p) { return rec::write(p); }

void emit_java_setup_progress(std::string_view stage, std::string_view status, uint64_t current, uint64_t total,
                              std::string_view java_version, const std::optional<SetupRetry>& retry) {
  JavaSetupProgress p;
  p.status = std::string(status);
  p.stage = std::string(stage);
  p.current = current;
  p.total = total;
  p.percentage = setup_percentage(current, total);
  p.java_version = std::string(java_version);
  // The three retry fields are set together or not at all, so a reader can take the presence of
  // one as the presence of all.
  if (retry) {
    p.attempt = retry->attempt;
    p.attempts = retry->attempts;
    p.last_error = retry->last_error;
  }
  // Progress is only information: an exception while building or sending the event is dropped
  // here, so it cannot end the set-up that reports it.
  try {
    events::emit(kSetupProgressEvent, to_json(p));
  } catch (...) {
  }
}

}  // namespace corvalith::commands::java
