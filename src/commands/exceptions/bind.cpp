/*
 * Exposes the session store as a command: the given sessionId is stored, or the store's error is
 * returned.
 */
#include "commands/exceptions/exceptions.h"
#include "lib/command.h"

namespace corvalith::commands::exceptions {

void bind(lib::Registry& r) {
  r.bind("set_exception_session_id", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(set_exception_session_id(a.text("sessionId")));
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::exceptions
