#include "lib/command.h"

namespace corvalith::commands::exceptions {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::exceptions
