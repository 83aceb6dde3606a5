// What the mod commands share: their log target and the clock of their retrying requests and
// downloads (tests shorten it).
#pragma once

#include <string_view>

#include "net/http.h"

namespace corvalith::commands::mods {

inline constexpr std::string_view kLogTarget = "corvalith_lib::commands::mods";

// The waits between the mods' attempts (Modrinth look-ups, mod, HUD and Fabric API
// downloads). Real time by default. Thread-safe: each call answers a copy.
net::RetryClock mod_retry_clock();
void set_mod_retry_clock(net::RetryClock clock);

}  // namespace corvalith::commands::mods
