// The window test's view into the page (off unless the environment asks for it):
// CORVALITH_SHELL_PROBE runs a fixed bridge round trip once the interface is up, and writes a
// snapshot to the path it names ("1": none); CORVALITH_SHELL_PROBE_SCRIPTS=1 runs function
// bodies that arrive on standard input, one JSON line {"id", "body"} each, and logs each answer
// as "[probe] answer {"id", "ok", "value" | "error"}". Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace corvalith::shell {

// Starts the probes when the view's page has first finished loading; `view` outlives the
// process's loop.
void probe_when_loaded(WebKitWebView* view);

}  // namespace corvalith::shell
