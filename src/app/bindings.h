// Every domain's commands on one registry: what the window and the loopback transport
// dispatch to.
#pragma once

namespace corvalith::lib {
class Registry;
}

namespace corvalith::app {

// The program's registry: every command bound (bind_all), made on first use and never changed
// after, so any thread may read it. It lives until the process ends.
const lib::Registry& registry();

// Binds every domain's commands, with the argument checks each domain owns, and bind_builtin.
// A command left unbound answers "Command {} is not built yet".
void bind_all(lib::Registry& r);

// The argument checks of the record, list and enumeration types alone, each from the domain
// whose reader owns the type: for a registry whose handlers are bound by hand.
void bind_arg_checks(lib::Registry& r);

// The four commands whose whole answer comes from process-wide state: get_hardware_metadata,
// is_game_running, get_download_progress and get_total_memory_mb.
void bind_builtin(lib::Registry& r);

}  // namespace corvalith::app
