// A Fabric profile's loader and Fabric API against the newest ones, and the update of both.
// Nothing is cached: each status asks the Fabric meta service and Modrinth again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"

namespace corvalith::commands::mods {

inline constexpr std::string_view kFabricUpdateEvent = "fabric-update-progress";

struct FabricStatus {
  std::string minecraft_version;
  std::optional<std::string> current_loader_version;
  std::optional<std::string> latest_loader_version;
  std::optional<std::string> current_api_version;
  std::optional<std::string> latest_api_version;
  bool loader_update_available = false;
  bool api_update_available = false;
  std::optional<std::string> error;  // always none here: failures are the command's error
};

// snake_case keys in field order, nulls written.
const rec::Record<FabricStatus>& record_of(const FabricStatus*);
Json to_json(const FabricStatus& s);

// The payload of kFabricUpdateEvent: where the update is and what it says.
struct FabricUpdateProgress {
  std::string message;
  std::string phase;
};
const rec::Record<FabricUpdateProgress>& record_of(const FabricUpdateProgress*);

// The loader version of the first "fabric-loader-{}-<mc>" entry of the versions folder.
std::optional<std::string> installed_fabric_loader_version(const std::string& minecraft_version);

Result<FabricStatus> compute_fabric_status(const std::string& profile_id);

// Reinstalls an outdated loader and replaces an outdated Fabric API jar, with the
// `fabric-update-progress` phases; answers the status afterwards. The new loader and the new
// jar are in place before the old ones are removed, so a failed update never leaves the
// profile without either.
Result<FabricStatus> update_fabric_loader_and_api(const std::string& profile_id);

}  // namespace corvalith::commands::mods
