// The native open-file dialog (GtkFileChooserNative). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "shell/bridge.h"

namespace corvalith::shell {

// Shows the dialog over `parent` without blocking the loop; `done` runs on the main thread.
void show_file_dialog_gtk(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(FileDialogResult)> done);

}  // namespace corvalith::shell
