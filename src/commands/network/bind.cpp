#include "lib/command.h"

namespace corvalith::commands::network {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::network
