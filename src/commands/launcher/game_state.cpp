/*
 * Holds the one running flag as a function-local static and claims it with an atomic
 * compare-and-exchange.
 */
#include "commands/launcher/game_state.h"

namespace corvalith::commands::launcher {

std::atomic<bool>& game_running_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool try_claim_game_running() {
  bool expected = false;
  return game_running_flag().compare_exchange_strong(expected, true);
}

}  // namespace corvalith::commands::launcher
