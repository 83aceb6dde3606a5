#include "shell/process_environment.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace corvalith::shell {
namespace {

constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
constexpr const char* kGlvndVendorDirs[] = {"/etc/glvnd/egl_vendor.d", "/usr/share/glvnd/egl_vendor.d"};
bool g_egl_held_back = false;  // set before any thread starts

// Only where the folders given back hold a vendor: a page's process without one would abort.
bool glvnd_vendors_found() {
  for (const char* dir : kGlvndVendorDirs) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") return true;
  }
  return false;
}

}  // namespace

// WebKitGTK opens an EGL display in the program while it makes the web context, whatever the
// drawing policy: on software GL that maps Mesa's driver and LLVM (some 45 MiB resident) into a
// process that never draws with them. Where the view paints in software, the program's EGL finds
// no vendor while the context is made; the page's process, started afterwards, cannot do without
// EGL and gets glvnd's own vendor folders back. A player's own choice of vendors stays.
void hold_program_off_egl() {
  if (g_getenv(kEglVendorDirs) || g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || !glvnd_vendors_found()) return;
  g_setenv(kEglVendorDirs, "/nonexistent/corvalith-no-egl-vendor", TRUE);
  platform::withhold_from_children(kEglVendorDirs);
  g_egl_held_back = true;
}

// Replaced, not removed: other threads read the environment by now, and replacing a value is
// the one change getenv can run beside.
void give_web_processes_egl() {
  if (g_egl_held_back)
    g_setenv(kEglVendorDirs, (std::string(kGlvndVendorDirs[0]) + ":" + kGlvndVendorDirs[1]).c_str(), TRUE);
}

// Without a session bus, GIO would start one of its own (and the web view an accessibility
// bus on top) that outlive the program; an address that leads nowhere prevents that.
bool settle_session_bus() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const bool found = g_getenv("DBUS_SESSION_BUS_ADDRESS") ||
                     (runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  if (!found) g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvalith-no-session-bus", TRUE);
  return found;
}

// In the web engine's processes (which inherit the environment), blocks freed after a page
// (decoded pictures, paint buffers) go back to the system instead of staying in the heap, which
// glibc's rising threshold would let grow by tens of MiB. Set before any thread starts; the
// program's own children (the game, the desktop's openers) do not get it.
constexpr const char* kMmapThresholdVariable = "MALLOC_MMAP_THRESHOLD_";
constexpr const char* kWebProcessMmapThreshold = "131072";

void return_freed_web_memory() {
  if (g_getenv(kMmapThresholdVariable)) return;  // the player's own choice stays, for all
  g_setenv(kMmapThresholdVariable, kWebProcessMmapThreshold, TRUE);
  platform::withhold_from_children(kMmapThresholdVariable);
}

// GTK picks its X visuals by loading the GL driver while it opens the display (on software GL:
// Mesa and LLVM, a few hundred milliseconds before the window exists). A web view that paints in
// software never draws through GTK's GL, so GTK is kept from it; the player's own GDK_GL stays.
void keep_toolkit_off_gl() {
  constexpr const char* kVariable = "GDK_GL";
  if (g_getenv(kVariable)) return;
  g_setenv(kVariable, "disable", TRUE);
  platform::withhold_from_children(kVariable);
}

// GTK asks the session bus for the accessibility bus while it starts, and waits; in a session
// where nobody has asked before, that answer waits in turn for the bus launcher to start. Asked
// here first, on a helper thread, the launcher starts while the window's thread does other work.
void warm_accessibility_bus(bool session_bus) {
  if (!session_bus || g_getenv("NO_AT_BRIDGE")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
  g_object_unref(bus);
}

}  // namespace corvalith::shell
