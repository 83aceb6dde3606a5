#include "lib/command.h"

namespace corvalith::commands::logs {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::logs
