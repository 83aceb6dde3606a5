#include "shell/tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib's macro would stand for our Status below.
#undef Status

#include <filesystem>
#include <utility>

#include "core/log.h"
#include "shell/shell.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib";
constexpr std::string_view kShellTarget = "corvalith_lib::shell";

struct Tray {
  std::filesystem::path dir;  // holds the picture the indicator reads
  std::function<void(const std::string&)> on_item;
  int built = 0;
};

Tray* g_tray = nullptr;  // main thread only

GtkWidget* make_menu() {
  GtkWidget* menu = gtk_menu_new();
  const std::pair<const char*, const char*> items[] = {{"show", "Show Corvalith"}, {"quit", "Quit"}};
  for (const auto& [id, text] : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_object_set_data_full(G_OBJECT(item), "corvalith-id", g_strdup(id), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer) {
                       if (g_tray && g_tray->on_item)
                         g_tray->on_item(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "corvalith-id")));
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The fallback status icon is a toplevel of GTK's own tray-icon type; the indicator makes it
// once it has found no status-notifier host on the bus, some time after it was built.
bool is_fallback_window(GdkWindow* window) {
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  return widget && GTK_IS_WIDGET(widget) && std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkTrayIcon";
}

Status make_indicator(Tray& tray) {
  // A second indicator cannot take the first one's bus path, which stays taken.
  const std::string id =
      tray.built == 0 ? "corvalith-launcher" : "corvalith-launcher-" + std::to_string(tray.built + 1);
  AppIndicator* indicator = app_indicator_new_with_path(id.c_str(), "corvalith-tray",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray.dir.c_str());
  if (!indicator) return fail("Failed to create the tray icon");
  app_indicator_set_title(indicator, "Corvalith Launcher");
  app_indicator_set_menu(indicator, GTK_MENU(make_menu()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  ++tray.built;
  // Kept for the life of the process, also once its window is gone: the fallback icon holds
  // on to its destroyed window, and letting it go would touch that window again.
  return {};
}

void on_gdk_event(GdkEvent* event, gpointer) {
  // GTK would destroy the fallback's widget under the indicator, which still uses it.
  if (event->type == GDK_DESTROY && g_tray && is_fallback_window(event->any.window)) {
    log::warn(kTarget, "The tray icon's window was destroyed; building the tray again");
    g_idle_add(
        [](gpointer) -> gboolean {
          if (auto st = make_indicator(*g_tray); !st) log::warn(kTarget, "Tray icon unavailable: {}", st.error());
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  gtk_main_do_event(event);
}

// GDK puts its own handler in while one of its error traps is pushed and this one back after
// the last is popped, so only the errors that nobody expects come here; GDK's would end the
// process for them (a request on a window that another client has just destroyed, say).
int on_x_error(Display* display, XErrorEvent* error) {
  char text[128] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  log::warn(kShellTarget, "X error {} ({}) on request {}.{} for resource 0x{:x}; carrying on",
            static_cast<int>(error->error_code), text, static_cast<int>(error->request_code),
            static_cast<int>(error->minor_code), static_cast<unsigned long>(error->resourceid));
  return 0;
}

}  // namespace

GdkPixbuf* decode_png(std::string_view bytes, std::string& error) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  GdkPixbuf* pixbuf = nullptr;
  if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  if (!pixbuf) error = err ? err->message : "no image data";
  if (err) g_error_free(err);
  if (loader) g_object_unref(loader);
  return pixbuf;
}

Status build_tray(GdkPixbuf* image, std::function<void(const std::string&)> on_item) {
  // The indicator takes its picture from a file: keep it in a private folder of ours.
  const std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / "corvalith" / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  GError* err = nullptr;
  const auto file = dir / "corvalith-tray.png";
  if (!gdk_pixbuf_save(image, file.c_str(), "png", &err, nullptr)) {
    std::string message = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("Failed to write the tray icon: {}", message);
  }
  static Tray tray;
  tray.dir = dir;
  tray.on_item = std::move(on_item);
  g_tray = &tray;
  gdk_event_handler_set(on_gdk_event, nullptr, nullptr);
  return make_indicator(tray);
}

void log_x_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) XSetErrorHandler(on_x_error);
}

Status start_tray(const AssetTable& assets, bool session_bus, std::function<void()> show) {
  std::string error;
  GdkPixbuf* image = decode_png(resource(assets, "tray_icon"), error);
  if (!image) fatal("Failed to load tray icon: " + error);
  if (!session_bus) {
    g_object_unref(image);
    return fail("no session bus for the status notifier");
  }
  auto built = build_tray(image, [show = std::move(show)](const std::string& id) {
    if (id == "show") {
      show();
    } else if (id == "quit") {
      log::info(kTarget, "Application quit requested via tray menu");
      request_exit(0);
    }
  });
  g_object_unref(image);
  return built;
}

}  // namespace corvalith::shell
