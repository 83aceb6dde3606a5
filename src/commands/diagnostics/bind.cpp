/*
 * Makes the diagnostic report available as a command that answers the guid after a 2xx reply, or
 * the error.
 */
#include "commands/diagnostics/report.h"
#include "lib/command.h"

namespace corvalith::commands::diagnostics {

void bind(lib::Registry& r) {
  r.bind("send_test_exception", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string guid, build_test_report());
    return Json(guid);
  });
}

}  // namespace corvalith::commands::diagnostics
