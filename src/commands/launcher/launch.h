// The launch of one profile: checks, account, game folder, partner servers, loader repair,
// version document, Java, natives, command line and process start, as one list of steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "minecraft/servers_dat.h"
#include "platform/platform.h"

namespace corvalith::commands::launcher {

struct LaunchRequest {
  std::string profile_id;
  std::string version;
  std::string java_path;  // "auto" or empty: look one up
  uint32_t memory_mb = 0;
  std::optional<std::string> mod_loader;
  std::optional<std::string> server_address;
  std::optional<uint16_t> server_port;
  std::vector<minecraft::PartnerServerInfo> partners;
};

// Answers once the game process has started, or the step's error text. The running flag is
// claimed before any work and given back when the launch fails before the start.
Status launch_game_sequence(const LaunchRequest& request, const platform::Spawner& spawner = platform::spawn);

// extraJavaArgs split at white space.
std::vector<std::string> split_java_args(std::string_view text);

namespace for_tests {
void reset_cached_java_path();
}

}  // namespace corvalith::commands::launcher
