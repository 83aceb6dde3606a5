// Process-wide state of the running game, shared with the dispatcher's own commands.
#pragma once

#include <atomic>

namespace corvalith::commands::launcher {

// Set when a game process is (about to be) running, cleared when it ends or is stopped.
std::atomic<bool>& game_running_flag();

// Sets the flag when it is clear, in one step: false when it was already set, so two
// launches can never both pass the check.
bool try_claim_game_running();

}  // namespace corvalith::commands::launcher
