/*
 * Registers run_network_diagnostics, which ignores its arguments and call context and answers with
 * the diagnostics report as JSON.
 */
#include "commands/network/network.h"
#include "lib/command.h"

namespace corvalith::commands::network {

void bind(lib::Registry& r) {
  r.bind("run_network_diagnostics", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return to_json(network_diagnostics_report());
  });
}

}  // namespace corvalith::commands::network
