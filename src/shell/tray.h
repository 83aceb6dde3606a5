// The tray icon: the indicator `corvalith-launcher` with the menu items `show` and `quit`.
// Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/asset_table.h"

namespace corvalith::shell {

// A PNG image decoded; null with `error` set when it is none.
GdkPixbuf* decode_png(std::string_view bytes, std::string& error);

// Builds the tray icon with `image` (not taken); `on_item` gets the identifier of each chosen
// menu item. Where no status-notifier host runs, the indicator falls back to a small X window
// of its own; when another client destroys that window, the tray is built again.
Status build_tray(GdkPixbuf* image, std::function<void(const std::string&)> on_item);

// The window's tray, with the picture `tray_icon` of `assets`: its item `show` calls `show`,
// `quit` ends the event loop with exit code 0. Fails without a session bus (`session_bus`
// false: no status-notifier host can answer); a picture that does not decode is a fatal stop.
Status start_tray(const AssetTable& assets, bool session_bus, std::function<void()> show);

// From now on an X protocol error that no GDK error trap expects is logged and the program goes
// on; GDK's own handler would end the process for it. Call after gtk_init, outside any trap.
void log_x_errors();

}  // namespace corvalith::shell
