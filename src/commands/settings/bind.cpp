#include "commands/settings/directories.h"
#include "lib/command.h"

namespace corvalith::commands::settings {

void bind(lib::Registry& r) { bind_directories(r); }

}  // namespace corvalith::commands::settings
