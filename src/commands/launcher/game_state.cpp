#include "commands/launcher/game_state.h"

namespace corvalith::commands::launcher {

std::atomic<bool>& game_running_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace corvalith::commands::launcher
