/*
 * Maps five commands onto the presence functions. Connecting can answer an error, while the others
 * queue a message for the worker, or do nothing when there is none, and answer null.
 */
#include <nlohmann/json.hpp>

#include "commands/discord/presence.h"
#include "lib/command.h"

namespace corvalith::commands::discord {

void bind(lib::Registry& r) {
  r.bind("discord_connect", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // An error here means the worker thread could not be started; a failed connection to Discord
    // is only logged.
    CV_TRY(discord_connect());
    return Json(nullptr);
  });
  r.bind("discord_set_launcher", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    discord_set_launcher();
    return Json(nullptr);
  });
  r.bind("discord_set_playing", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    discord_set_playing(a.text("version"));
    return Json(nullptr);
  });
  r.bind("discord_clear", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    discord_clear();
    return Json(nullptr);
  });
  r.bind("discord_disconnect", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    discord_disconnect();
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::discord
