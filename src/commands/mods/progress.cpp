/*
 * Builds the progress payload and emits it as an event with the total fixed at 100, so current
 * reads as a percentage.
 */
#include "commands/mods/progress.h"

#include <nlohmann/json.hpp>

#include "core/events.h"

namespace corvalith::commands::mods {

Json to_json(const ModInstallProgress& p) {
  Json j = Json::object();
  j["status"] = p.status;
  j["current"] = p.current;
  j["total"] = p.total;
  j["item"] = p.item;
  return j;
}

void emit_mod_install_progress(std::string_view status, uint32_t current, std::string_view item) {
  events::emit(kModInstallProgressEvent,
               to_json(ModInstallProgress{std::string(status), current, 100, std::string(item)}));
}

void emit_loader_install_progress(Progress progress, std::string_view status, uint32_t current,
                                  std::string_view item) {
  if (progress == Progress::Emit) emit_mod_install_progress(status, current, item);
}

// Maps done out of total onto the 40 points above base: base 10 with 3 of 8 gives 10 + 120 / 8 =
// 25. The product is taken in 64 bits because done * 40 could overflow 32; a total of zero stays
// at base.
uint32_t library_band(uint32_t base, uint32_t done, uint32_t total) {
  if (total == 0) return base;
  return base + static_cast<uint32_t>(static_cast<uint64_t>(done) * 40 / total);
}

}  // namespace corvalith::commands::mods
