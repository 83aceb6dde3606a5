/*
 * Holds the curated preset table and turns presets into JSON. A single field record describes
 * ModPreset, and both to_json overloads write through the record layer, so one preset and a whole
 * list get the same keys. mod_presets builds the table from literals, so changing a list means
 * changing the code here; nothing is read from disk or the network.
 */
#include "commands/mods/presets.h"

#include "core/record.h"

namespace corvalith::commands::mods {

// The pointer is never read: its type alone selects this overload. The record is a function-local
// static, so it is built once, on the first call, even when several threads arrive together, and
// is then shared by reference.
const rec::Record<ModPreset>& record_of(const ModPreset*) {
  static const rec::Record<ModPreset> r("ModPreset", {
                                                         rec::required("id", &ModPreset::id),
                                                         rec::required("name", &ModPreset::name),
                                                         rec::required("description", &ModPreset::description),
                                                         rec::required("icon", &ModPreset::icon),
                                                         rec::required("mod_slugs", &ModPreset::mod_slugs),
                                                         rec::required("recommended", &ModPreset::recommended),
                                                     });
  return r;
}

Json to_json(const ModPreset& p) { return rec::write(p); }
Json to_json(const std::vector<ModPreset>& list) { return rec::write(list); }

// Presets are looked up by id, so keep the ids unique. Four lists start with fabric-api and end
// with customskinloader; the neo-performance list has neither.
std::vector<ModPreset> mod_presets() {
  return {
      {"performance",
       "Performance Pack",
       "Massive FPS boost with Sodium, Lithium & more",
       "\u26A1",
       {"fabric-api", "sodium", "lithium", "ferrite-core", "krypton", "lazydfu", "customskinloader"},
       true},
      {"performance-plus",
       "Performance+ Pack",
       "Maximum performance with additional optimizations",
       "\U0001F680",
       {"fabric-api", "sodium", "lithium", "ferrite-core", "krypton", "entityculling", "immediatelyfast", "modernfix",
        "customskinloader"},
       false},
      {"visual",
       "Visual Enhancement",
       "Better graphics with shaders support",
       "\u2728",
       {"fabric-api", "sodium", "iris", "lithium", "lambdynamiclights", "customskinloader"},
       false},
      {"lite",
       "Lite Performance",
       "Lightweight optimizations for older hardware",
       "\U0001FAB6",
       {"fabric-api", "sodium", "lithium", "ferrite-core", "customskinloader"},
       false},
      {"neo-performance",
       "NeoForge Performance",
       "Performance boosts for NeoForge (no HUD support)",
       "\u26A1",
       {"sodium", "lithium", "entityculling", "ferrite-core", "immediatelyfast", "modernfix"},
       true},
  };
}

}  // namespace corvalith::commands::mods
