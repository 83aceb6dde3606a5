// `search_modrinth_mods`: one page of Modrinth's search for mods of one game version and
// loader, most downloaded first, each hit marked compatible from the cached version list when
// there is one, else from the game versions the hit lists. Reads the Modrinth cache, never
// writes it. Blocking; runs as a task; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/mods/modrinth.h"
#include "core/json.h"
#include "core/result.h"

namespace corvalith::commands::mods {

struct ModSearchResult {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::optional<ModrinthVersion> compatible_version;  // the first cached version, if any
  bool is_compatible = false;
};

Json to_json(const std::vector<ModSearchResult>& results);

// The search address: the query and the facets (a JSON text) percent-encoded; the limit is at
// most 100 (20 when none), the offset 0 when none; a loader of none means "fabric".
std::string search_url(std::string_view query, std::string_view minecraft_version,
                       const std::optional<std::string>& loader, std::optional<uint64_t> limit,
                       std::optional<uint64_t> offset);

// "Failed to create HTTP client: {}", "Failed to search Modrinth: {}", "Search failed: HTTP {}",
// "Failed to parse search results: {}".
Result<std::vector<ModSearchResult>> search_modrinth_mods(const std::string& query,
                                                          const std::string& minecraft_version,
                                                          const std::optional<std::string>& loader,
                                                          std::optional<uint64_t> limit,
                                                          std::optional<uint64_t> offset);

}  // namespace corvalith::commands::mods
