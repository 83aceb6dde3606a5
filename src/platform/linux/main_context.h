// Handing work to the thread that runs the default GLib main context (the window thread).
#pragma once

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvalith::platform {

// g_main_context_invoke alone runs `fn` in the calling thread whenever it can acquire the
// context, which a worker can do before the window loop starts or between its runs, and GTK
// and WebKit abort off their own thread. So only the process's first thread (the window
// thread) may run it at once; every other thread queues it for the loop.
inline void invoke_on_main_context(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, fn, data, destroy);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, destroy);
  }
}

}  // namespace corvalith::platform
