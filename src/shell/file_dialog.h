// The native open-file dialog (GtkFileChooserNative). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "shell/bridge.h"

namespace corvalith::shell {

// Shows the dialog over `parent` without blocking the loop; `done` runs on the main thread.
// While it is open the parent takes no input, but a close of the parent (the window
// manager's close button) still closes it: the dialog is cancelled first, so that the
// toolkit's modal grab does not swallow that close.
void show_file_dialog_gtk(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(FileDialogResult)> done);

// Cancels every open dialog as the player's Cancel would (each `done` gets no choice);
// answers how many were open.
int cancel_file_dialogs();

}  // namespace corvalith::shell
