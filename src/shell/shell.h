// The desktop shell: the context built at start, the window `main` with the embedded
// interface, the set-up hook and the tray. GTK runs on the main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"
#include "shell/asset_table.h"
#include "shell/config.h"

namespace corvalith::shell {

struct Context {
  Config config;
  const AssetTable* assets = nullptr;
};

// Built on a dedicated thread with an 8 MiB stack; the caller waits for it. A thread that
// cannot be created is a fatal stop ("unable to create thread with 8MiB stack").
Context build_context_on_big_stack();

// Work that the set-up hook starts on plain threads without waiting for them.
struct SetupJobs {
  std::function<void()> banner;            // the start banner lines
  std::function<void()> csl_refresh;       // skin-loader refresh of every profile
  std::function<void()> hardware_snapshot; // starts its own thread
};

// After SIGINT or SIGTERM, how long the orderly stop may take before the process ends anyway.
inline constexpr std::chrono::seconds kStopGrace{3};

// Creates the window `main`, runs the set-up hook, and runs the event loop until the window
// closes or the tray quits. Answers the exit code (0), or 101 after a fatal stop message.
int run_window(const Context& context, const SetupJobs& jobs);

// Asks the event loop to end with `code`; callable from any thread.
void request_exit(int code);

// Runs `fn` on the GTK main thread (at once when called there).
void on_main_thread(std::function<void()> fn);

}  // namespace corvalith::shell
