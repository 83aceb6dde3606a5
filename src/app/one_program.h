// One program per data folder, settled at start before anything is written (the log's
// rotation included): the first start holds the launcher folder; a later start of the window
// hands over to it (the window is shown and this start ends), and any other later start ends
// with a message and changes nothing.
#pragma once

#include <optional>

namespace corvalith::app {

// The exit code of a start that has nothing more to do: 0 after handing over to a program's
// window, 1 after "Corvalith is already running on the data folder {}; ..." on standard error,
// 101 after "error while running the application: {}" when the lock cannot be taken (and,
// for a window, shell::tell_unusable_folder's dialog). None
// when this start holds the data folder and goes on; it then answers later starts (showing its
// window when `window` is set) for the rest of its life.
std::optional<int> hold_data_folder(bool window);

}  // namespace corvalith::app
