// The game's command line built from one LaunchConfig: program, removed environment
// variables, JVM options, class path, main class, game arguments, direct server join and
// working folder. Pure apart from file-existence tests; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft/version/version_model.h"
#include "platform/platform.h"

namespace corvalith::minecraft::launch {

struct LaunchConfig {
  std::string username;
  std::string uuid;
  std::string access_token;
  std::string version_id;               // the version document launched (a loader's id or a vanilla id)
  std::string base_version;             // the vanilla version it builds on
  std::filesystem::path game_dir;       // working folder
  std::filesystem::path game_data_dir;  // holds versions, libraries, assets
  std::string java_path;
  version::VersionDetails version;
  std::vector<std::string> extra_jvm_args;
  std::optional<std::string> server_address;
  std::optional<uint16_t> server_port;
  // What the mod loader changes, as the launcher's loader table gives it: modules added with
  // "--add-modules" (from 1.17 on), and whether the base version's client JAR follows the
  // libraries on the class path (a loader whose document brings the game leaves it out).
  std::vector<std::string> jvm_modules;
  bool client_jar_on_class_path = true;
  uint32_t memory_mb = 0;
  bool offline = false;
};

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env_removed;  // variables the child does not inherit
  std::filesystem::path working_dir;
  bool no_console_window = false;
};

// versions/<base>/natives under the game data folder; the base version passes the safe-path
// helper, so a hostile one yields none.
std::optional<std::filesystem::path> natives_dir(const LaunchConfig& c);

// The fixed JVM and game options with every placeholder filled from `c`. The template is
// read once, left to right: values put in are never looked at again, so a player name that
// holds "${auth_access_token}" stays that text.
std::string substitute_launch_placeholders(std::string_view text, const LaunchConfig& c,
                                           const platform::PlatformProfile& profile = platform::current_profile());

// The minor number of a "1.<minor>[...]" version, or none when it has another shape.
std::optional<uint64_t> release_minor(std::string_view base_version);

LaunchCommand build_launch_command(const LaunchConfig& c, bool no_console_window,
                                   const platform::PlatformProfile& profile = platform::current_profile());

// Program and arguments, each in double quotes with backslash and quote escaped, one blank
// between. Secrets stay in: pass it through redact_command_line before logging.
std::string logged_form(const LaunchCommand& cmd);

platform::SpawnRequest to_spawn_request(const LaunchCommand& cmd);

}  // namespace corvalith::minecraft::launch
