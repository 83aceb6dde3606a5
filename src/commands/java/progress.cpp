#include "commands/java/progress.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "core/events.h"

namespace corvalith::commands::java {

float setup_percentage(uint64_t current, uint64_t total) {
  if (total == 0) return 0.0f;
  return std::min(static_cast<float>(current) / static_cast<float>(total) * 100.0f, 100.0f);
}

uint64_t share_of_100(uint64_t done, uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<uint64_t>(std::min(static_cast<float>(done) / static_cast<float>(whole) * 100.0f, 100.0f));
}

Json to_json(const JavaSetupProgress& p) {
  Json j = Json::object();
  j["status"] = p.status;
  j["stage"] = p.stage;
  j["current"] = p.current;
  j["total"] = p.total;
  // Through the float's own shortest text, so 33.333332 is not written as 33.33333206176758.
  j["percentage"] = std::stod(fmt::format("{}", p.percentage));
  j["javaVersion"] = p.java_version;
  return j;
}

void emit_java_setup_progress(std::string_view stage, std::string_view status, uint64_t current,
                              uint64_t total, std::string_view java_version) {
  JavaSetupProgress p;
  p.status = std::string(status);
  p.stage = std::string(stage);
  p.current = current;
  p.total = total;
  p.percentage = setup_percentage(current, total);
  p.java_version = std::string(java_version);
  try {
    events::emit(kSetupProgressEvent, to_json(p));
  } catch (...) {
  }
}

}  // namespace corvalith::commands::java
