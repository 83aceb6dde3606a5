// The running game: its process-wide state, the start with the no-console-window fall-back,
// the exit watcher, stopping it and the crash information after the fact.
//
// The started child is owned by the launcher: a watcher thread waits for it through its
// handle, and kill_game signals that same handle, so a process id that the system has
// handed to another process is never signalled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/settings/settings.h"
#include "core/json.h"
#include "core/record_fwd.h"
#include "core/result.h"
#include "minecraft/launch/command_line.h"
#include "platform/platform.h"

namespace corvalith::commands::launcher {

// The user text for a start refused with code 5 or 225.
std::string launch_error_message(int code);

// Starts the game (the running flag is set first and cleared again when the start fails).
// A start refused with code 5 or 225 while the no-console-window flag was used saves
// `disableCreateNoWindow` and tries once more without it. `spawner` is the platform's unless
// a test gives its own.
Status start_game_process(const minecraft::launch::LaunchCommand& command,
                          const minecraft::launch::LaunchConfig& config, settings::Settings& settings,
                          const std::string& profile_id, const platform::Spawner& spawner = platform::spawn);

// "No game process is running" or "Failed to kill game process".
Status kill_game();

// Where a crash's tail comes from: the game's latest.log, or its own output when it wrote no log.
enum class CrashLogSource { LatestLog, Output };
struct GameCrashInfo {
  int32_t exit_code = 0;
  std::optional<std::string> log_tail;
  std::optional<CrashLogSource> log_source;
};
const rec::Record<GameCrashInfo>& record_of(const GameCrashInfo*);
// {"exitCode", "logTail", "logSource"} once per non-zero exit, else null.
Json get_game_crash_info();

uint32_t game_pid();

namespace for_tests {
// Waits until no watcher is running (bounded by `limit`); true when none is.
bool wait_for_watchers(std::chrono::milliseconds limit);
// Clears every item of the game state.
void reset_game_state();
}  // namespace for_tests

}  // namespace corvalith::commands::launcher
