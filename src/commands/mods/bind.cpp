#include "lib/command.h"

namespace corvalith::commands::mods {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::mods
