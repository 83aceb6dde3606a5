/*
 * Connects three launcher commands to the functions that do the work. launch_game gathers the
 * named arguments into a LaunchRequest, and a failure to read the partners or to launch becomes
 * the command's error. Launching and killing answer null on success, while the crash information
 * is passed on as it comes.
 */
#include <nlohmann/json.hpp>

#include "commands/launcher/game_process.h"
#include "commands/launcher/launch.h"
#include "commands/launcher/launcher.h"
#include "lib/command.h"
#include "minecraft/servers_dat.h"

namespace corvalith::commands::launcher {

// The reader used as the check is the one launch_game converts with, so both accept the same
// partner lists.
void bind_arg_checks(lib::Registry& r) {
  r.set_arg_check(lib::ArgType::PartnerServers, lib::reader_check(minecraft::read_partner_servers));
}

void bind(lib::Registry& r) {
  bind_arg_checks(r);
  r.bind("launch_game", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    LaunchRequest req;
    req.profile_id = a.text("profileId");
    req.version = a.text("version");
    req.java_path = a.text("javaPath");
    req.memory_mb = static_cast<uint32_t>(a.number("memory"));
    req.mod_loader = a.opt_text("modLoader");
    req.server_address = a.opt_text("serverAddress");
    if (auto port = a.opt_number("serverPort")) req.server_port = static_cast<uint16_t>(*port);
    CV_ASSIGN(req.partners, minecraft::read_partner_servers(a.node("partners")));
    CV_TRY(launch_game_sequence(req));
    return Json(nullptr);
  });
  r.bind("kill_game", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_TRY(kill_game());
    return Json(nullptr);
  });
  r.bind("get_game_crash_info",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return get_game_crash_info(); });
}

}  // namespace corvalith::commands::launcher
