#include "lib/command.h"

namespace corvalith::commands::java {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::java
