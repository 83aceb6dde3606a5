#include "lib/command.h"

namespace corvalith::commands::analytics {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::analytics
