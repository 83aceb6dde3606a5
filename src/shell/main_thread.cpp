/*
 * Moves the callable to the heap so that it outlives this call, hands it to the main context, and
 * leaves deletion to the destroy callback.
 */
#include <glib.h>

#include <functional>

#include "platform/linux/main_context.h"
#include "shell/shell.h"

namespace corvalith::shell {

void on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  platform::invoke_on_main_context(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvalith::shell
