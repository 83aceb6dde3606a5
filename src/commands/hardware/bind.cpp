#include "lib/command.h"

namespace corvalith::commands::hardware {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::hardware
