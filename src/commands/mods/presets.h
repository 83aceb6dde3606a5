// The mod presets: five curated lists of Modrinth mods fixed in the program. The compatibility
// command walks the mods of every preset; the preset installation looks one up by its id.
// No state: every call builds a fresh table that the caller owns.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace corvalith::commands::mods {

struct ModPreset {
  std::string id;
  std::string name;
  std::string description;
  std::string icon;                    // one emoji, UTF-8
  std::vector<std::string> mod_slugs;  // in installation order
  bool recommended = false;
};

// The five presets, in table order.
std::vector<ModPreset> mod_presets();

Json to_json(const ModPreset& p);
Json to_json(const std::vector<ModPreset>& list);

}  // namespace corvalith::commands::mods
