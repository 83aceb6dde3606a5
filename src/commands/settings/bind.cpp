#include "lib/command.h"

namespace corvalith::commands::settings {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::settings
