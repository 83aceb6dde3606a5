// Scripts the shell injects into the interface's page at document start, before the
// interface's own scripts run.
#pragma once

namespace corvalith::shell {

// window.__CORVALITH__ with the platform name.
extern const char* const kGlobalsScript;
// Links with target "_blank" to web, mail or phone addresses open in the default handler.
extern const char* const kLinkScript;
// alert and confirm go to the dialog plugin (which the permission table refuses).
extern const char* const kDialogScript;

}  // namespace corvalith::shell
