#include "lib/command.h"

namespace corvalith::commands::discord {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::discord
