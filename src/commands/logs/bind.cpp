/*
 * Registers four log and folder commands, each handler passing its named arguments to one function
 * and answering with its JSON, or null once a folder was opened.
 */
#include <nlohmann/json.hpp>

#include "commands/logs/game_logs.h"
#include "lib/command.h"

namespace corvalith::commands::logs {

void bind(lib::Registry& r) {
  r.bind("get_game_log", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    // position does not choose where reading starts, the stored offsets do; it only helps decide
    // whether a shortened answer is marked truncated.
    return get_game_log(a.opt_text("profileId"), a.number("position"));
  });
  r.bind("get_log_tail", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return get_log_tail(a.opt_number("lines"));
  });
  r.bind("open_folder", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(open_folder(a.text("path")));
    return Json(nullptr);
  });
  r.bind("open_game_logs_folder", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    CV_TRY(open_game_logs_folder(a.opt_text("profileId")));
    return Json(nullptr);
  });
}

}  // namespace corvalith::commands::logs
