#include "app/one_program.h"

#include <cstdio>
#include <string>

#include "core/fs.h"
#include "core/log.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace corvalith::app {

namespace {

constexpr std::string_view kTarget = "corvalith_lib";
constexpr std::string_view kShowWindow = "show-window";
constexpr std::string_view kShown = "shown";
constexpr std::string_view kNoWindow = "no-window";
// A holder that is busy starting answers within this; past it the start gives up.
constexpr std::chrono::seconds kAskLimit{10};

void say(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::optional<int> hold_data_folder(bool window) {
  const auto folder = platform::launcher_data_dir();
  auto lock = platform::take_instance_lock(folder);
  if (!lock) {
    say("error while running the application: " + lock.error());
    if (window) shell::tell_unusable_folder(folder, lock.error());
    return 101;
  }
  if (*lock == platform::InstanceLock::Taken) {
    auto served = platform::serve_instance_requests(folder, [window](std::string_view request) -> std::string {
      if (request != kShowWindow) return "unknown request";
      if (!window) {
        log::info(kTarget,
                  "Another start of the program asked for a window; this one serves the interface without one");
        return std::string(kNoWindow);
      }
      // Logged on the window's thread: until the window is up that thread may still be setting
      // the environment, which the log's first line reads (the time zone).
      shell::on_main_thread([] {
        log::info(kTarget, "Another start of the program handed over to this one: showing the window");
        shell::present_main_window();
      });
      return std::string(kShown);
    });
    // Without it later starts cannot hand over, but they are still refused by the lock.
    if (!served) say("Later starts cannot hand over to this one: " + served.error());
    return std::nullopt;
  }
  const std::string where = fs::display(folder);
  if (window) {
    auto answer = platform::ask_instance(folder, kShowWindow, kAskLimit);
    if (answer && *answer == kShown) {
      say("Corvalith is already running on the data folder " + where + "; its window is shown");
      return 0;
    }
  }
  say("Corvalith is already running on the data folder " + where + "; this start ends and changes nothing");
  return 1;
}

}  // namespace corvalith::app
