// The native open-file dialog (GtkFileChooserNative). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "shell/bridge.h"

namespace corvalith::shell {

// Shows the dialog over `parent` without blocking the loop; `done` runs on the main thread.
// While it is open the parent's contents take no input, yet the parent can still be closed.
void show_file_dialog_gtk(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(FileDialogResult)> done);

// Cancels every open dialog as the player's Cancel would (each `done` gets no choice);
// answers how many were open. For a window that goes while its dialog is up.
int cancel_file_dialogs();

}  // namespace corvalith::shell
