// Process-wide state of the running game, shared with the dispatcher's own commands.
#pragma once

#include <atomic>

namespace corvalith::commands::launcher {

// Set when a game process has started, cleared when it ends or is stopped.
std::atomic<bool>& game_running_flag();

}  // namespace corvalith::commands::launcher
