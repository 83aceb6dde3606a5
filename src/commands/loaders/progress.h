// The `mod-install-progress` event: one payload record shared by the mod installations and the
// loader installations. Emitting never fails the caller: an event nobody can receive is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/loaders/loaders.h"
#include "core/json.h"

namespace corvalith::commands::loaders {

inline constexpr std::string_view kModInstallProgressEvent = "mod-install-progress";

struct ModInstallProgress {
  std::string status;
  uint32_t current = 0;  // 0..100 over the whole operation
  uint32_t total = 100;
  std::string item;  // a mod's slug or a stage id
};

// {status, current, total, item}
Json to_json(const ModInstallProgress& p);

// One event with total 100.
void emit_mod_install_progress(std::string_view status, uint32_t current, std::string_view item);

// The loader installations' form: nothing at all for a silent run.
void emit_loader_install_progress(Progress progress, std::string_view status, uint32_t current, std::string_view item);

// A library batch's done/total mapped onto `base` .. `base` + 40: base + done × 40 / total,
// rounded down; `base` when total is 0.
uint32_t library_band(uint32_t base, uint32_t done, uint32_t total);

}  // namespace corvalith::commands::loaders
