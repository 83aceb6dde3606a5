// The launcher commands: starting a profile's game, stopping it and its crash information.
#pragma once

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::launcher {

// Binds launch_game, kill_game and get_game_crash_info, with the check of the
// `PartnerServers` argument type.
void bind(lib::Registry& r);
// The check of the `PartnerServers` argument: minecraft::read_partner_servers, a repeated key
// refused.
void bind_arg_checks(lib::Registry& r);

}  // namespace corvalith::commands::launcher
