// Discord Rich Presence: "In the Launcher" while the launcher is open, "In Game" with the
// game version while the game runs. One worker thread owns the connection to Discord; the
// commands only put a message into its channel and return at once, so nothing the caller
// does waits on Discord. What happens between the worker and Discord is logged, never
// answered.
#pragma once

#include <string>

#include "core/result.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::commands::discord {

// Binds the five discord_* commands. They are "at once" and stay on the calling thread:
// none of them blocks.
void bind(lib::Registry& r);

// The launcher's Discord application id: $CORVALITH_DISCORD_APP_ID, else the built-in one.
std::string application_id();

// Starts a worker when none is running, then asks for the launcher presence. A worker
// that is still closing after discord_disconnect does not count: the new one waits for it
// to finish and then connects, so the new presence is never lost behind the old close.
Status discord_connect();
void discord_set_launcher();
void discord_set_playing(const std::string& version);
void discord_clear();
// Clears the presence and closes the connection; the worker then ends.
void discord_disconnect();

// Whether any worker thread is still alive (tests wait for the last one to end).
bool discord_worker_alive();

}  // namespace corvalith::commands::discord
