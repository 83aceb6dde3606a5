// Scripts the shell injects into the interface's page at document start, before the
// interface's own scripts run.
#pragma once

#include <string>

namespace corvalith::shell {

// window.__CORVALITH__ with the platform name and whether the view shows WebGL canvases: a view
// that paints in software (no accelerated compositing) runs WebGL but never puts it on the screen.
std::string globals_script(bool shows_webgl);
// Links with target "_blank" to web, mail or phone addresses open in the default handler.
extern const char* const kLinkScript;
// alert and confirm go to the dialog plugin (which the permission table refuses).
extern const char* const kDialogScript;

}  // namespace corvalith::shell
