#include "commands/exceptions/exceptions.h"
#include "commands/exceptions/test_report.h"
#include "lib/command.h"

namespace corvalith::commands::exceptions {

void bind(lib::Registry& r) {
  r.bind("set_exception_session_id", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(set_exception_session_id(a.text("sessionId")));
    return Json(nullptr);
  });
  r.bind("send_test_exception", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string guid, build_test_report());
    return Json(guid);
  });
}

}  // namespace corvalith::commands::exceptions
