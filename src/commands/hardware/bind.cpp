/*
 * Binds the command that reads the platform facts on each call, apart from the stored hardware
 * snapshot.
 */
#include "commands/hardware/hardware.h"
#include "lib/command.h"

namespace corvalith::commands::hardware {

void bind(lib::Registry& r) {
  r.bind("get_system_info",
         [](const lib::Args&, const lib::CallContext&) -> Result<Json> { return to_json(system_info()); });
}

}  // namespace corvalith::commands::hardware
