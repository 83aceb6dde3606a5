#include "lib/command.h"

namespace corvalith::commands::servers {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::servers
