#include "lib/command.h"

namespace corvalith::commands::profiles {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::profiles
