#include "lib/command.h"

namespace corvalith::commands::launcher {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::launcher
