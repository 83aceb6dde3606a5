/*
 * Exposes the session reports and the API relay as launcher commands, each of which unpacks its
 * arguments, makes the call with the default client preset and passes a failure on through its
 * result.
 */
#include "commands/analytics/analytics.h"
#include "lib/command.h"

namespace corvalith::commands::analytics {

void bind(lib::Registry& r) {
  r.bind("send_heartbeat", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(send_session(SessionCall::Heartbeat, a.text("sessionId")));
    return Json(nullptr);
  });
  r.bind("end_session", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(send_session(SessionCall::End, a.text("sessionId")));
    return Json(nullptr);
  });
  // The relay's answer is already compact JSON, so this handler returns the text itself and builds
  // no Json tree from it.
  r.bind_text("fetch_api", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    return fetch_api(a.text("url"));
  });
  r.bind_text("post_api", [](const lib::Args& a, const lib::CallContext&) -> Result<std::string> {
    return post_api(a.text("url"), a.json("body"));
  });
}

}  // namespace corvalith::commands::analytics
