// The desktop shell: the context built at start, the window `main` with the embedded
// interface, the set-up hook and the tray. GTK runs on the main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/config.h"

namespace corvalith::shell {

struct Context {
  Config config;
  const AssetTable* assets = nullptr;
  // The commands a page calls, not owned: the program's registry, which outlives the shell.
  // None: each of them answers "Command {} not found".
  const lib::Registry* commands = nullptr;
};

// Built on a dedicated thread with an 8 MiB stack; the caller waits for it. A thread that
// cannot be created is a fatal stop ("unable to create thread with 8MiB stack").
Context build_context_on_big_stack();

// Work that the set-up hook starts on plain threads without waiting for them.
struct SetupJobs {
  std::function<void()> banner;             // the start banner lines
  std::function<void()> csl_refresh;        // skin-loader refresh of every profile
  std::function<void()> hardware_snapshot;  // starts its own thread
};

// The open-file dialog of the window `main`, for a caller that waits: it blocks until the player
// closes the dialog and answers what FileDialog's `done` gets. Called from the window's own
// thread, it answers a cancel at once: waiting there would stop the loop that shows the dialog.
using WaitingFileDialog = std::function<FileDialogResult(FileDialogRequest request)>;

// What the window hands to the rest of the program.
struct WindowLinks {
  // Called on the main thread with the window's dialog once the window exists, and with an
  // empty one once its loop has ended.
  std::function<void(WaitingFileDialog)> file_dialog;
};

// After SIGINT or SIGTERM, how long the orderly stop may take before the process ends anyway.
inline constexpr std::chrono::seconds kStopGrace{3};

// Creates the window `main`, runs the set-up hook, and runs the event loop until the window
// closes or the tray quits. Answers the exit code (0), or 101 after a fatal stop message.
int run_window(const Context& context, const SetupJobs& jobs, const WindowLinks& links = {});

// Asks the event loop to end with `code`; callable from any thread.
void request_exit(int code);

// Shows the window `main` and brings it to the front, as the tray's "show" does; callable
// from any thread. Before the window exists, and after it has gone, it does nothing.
void present_main_window();

// A start that cannot use the launcher folder `folder` (the caller has said so on standard
// error and ends with 101): started from the desktop's menu, the player sees no standard
// error, so a message dialog names the folder and `cause` until it is closed, or a stop
// signal ends the process with 101. Nothing without a display.
void tell_unusable_folder(const std::filesystem::path& folder, const std::string& cause);

// The fatal stop: `message` on standard error, then the process ends with exit code 101.
[[noreturn]] void fatal(const std::string& message);

// Runs `fn` on the GTK main thread (at once when called there).
void on_main_thread(std::function<void()> fn);

}  // namespace corvalith::shell
