/*
 * Builds progress payloads and sends them as events; the loader form passes through the general
 * one, which fixes the total at 100, so the current value reads as a percentage.
 */
#include "commands/loaders/progress.h"

#include "core/events.h"
#include "core/record.h"

namespace corvalith::commands::loaders {

const rec::Record<ModInstallProgress>& record_of(const ModInstallProgress*) {
  // Built on the first call and shared afterwards; the pointer parameter is never read and only
  // selects the overload by its type.
  static const rec::Record<ModInstallProgress> r("ModInstallProgress",
                                                 {
                                                     rec::required("status", &ModInstallProgress::status),
                                                     rec::required("current", &ModInstallProgress::current),
                                                     rec::required("total", &ModInstallProgress::total),
                                                     rec::required("item", &ModInstallProgress::item),
                                                 });
  return r;
}

Json to_json(const ModInstallProgress& p) { return rec::write(p); }

void emit_mod_install_progress(std::string_view status, uint32_t current, std::string_view item) {
  events::emit(kModInstallProgressEvent,
               to_json(ModInstallProgress{std::string(status), current, 100, std::string(item)}));
}

void emit_loader_install_progress(Progress progress, std::string_view status, uint32_t current, std::string_view item) {
  if (progress == Progress::Emit) emit_mod_install_progress(status, current, item);
}

uint32_t library_band(uint32_t base, uint32_t done, uint32_t total) {
  if (total == 0) return base;
  // Widened to 64 bits because done × 40 would overflow 32 bits from 107,374,183 on. Base 30 with
  // 5 of 8 done gives 30 + 200 / 8 = 55.
  return base + static_cast<uint32_t>(static_cast<uint64_t>(done) * 40 / total);
}

}  // namespace corvalith::commands::loaders
