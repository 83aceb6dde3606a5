/*
 * Gathers the commands of the separate groups into one registry. The first call of registry()
 * creates it and runs bind_all over it before anyone receives it; later calls return the same
 * object. bind_arg_checks is a separate, smaller path that registers only argument checks, for a
 * caller that reads arguments without running commands.
 */
#include "app/bindings.h"

#include "commands/accounts/accounts.h"
#include "commands/analytics/analytics.h"
#include "commands/diagnostics/report.h"
#include "commands/discord/presence.h"
#include "commands/downloader/downloader.h"
#include "commands/exceptions/exceptions.h"
#include "commands/files/files.h"
#include "commands/hardware/hardware.h"
#include "commands/java/runtimes.h"
#include "commands/launcher/launcher.h"
#include "commands/loaders/loaders.h"
#include "commands/logs/game_logs.h"
#include "commands/mods/mods.h"
#include "commands/network/network.h"
#include "commands/oauth/oauth.h"
#include "commands/process_info/process_info.h"
#include "commands/profiles/profiles.h"
#include "commands/servers/status_ping.h"
#include "commands/settings/settings.h"
#include "lib/command.h"

namespace corvalith::app {

const lib::Registry& registry() {
  // The static's initialiser runs once, even when several threads make the first call together.
  // The registry is never deleted, so references to it stay valid until the process ends.
  static const lib::Registry* r = [] {
    auto* reg = new lib::Registry();
    bind_all(*reg);
    return reg;
  }();
  return *r;
}

void bind_arg_checks(lib::Registry& r) {
  commands::settings::bind_arg_checks(r);
  commands::accounts::bind_arg_checks(r);
  commands::files::bind_arg_checks(r);
  commands::launcher::bind_arg_checks(r);
}

// A group left out here has none of its commands in registry().
void bind_all(lib::Registry& r) {
  bind_builtin(r);
  commands::settings::bind(r);
  commands::profiles::bind(r);
  commands::files::bind(r);
  commands::network::bind(r);
  commands::exceptions::bind(r);
  commands::diagnostics::bind(r);
  commands::hardware::bind(r);
  commands::downloader::bind(r);
  commands::java::bind(r);
  commands::accounts::bind(r);
  commands::oauth::bind(r);
  commands::loaders::bind(r);
  commands::mods::bind(r);
  commands::launcher::bind(r);
  commands::logs::bind(r);
  commands::analytics::bind(r);
  commands::process_info::bind(r);
  commands::servers::bind(r);
  commands::discord::bind(r);
}

}  // namespace corvalith::app
