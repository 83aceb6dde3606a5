#include "lib/command.h"

namespace corvalith::commands::files {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::files
