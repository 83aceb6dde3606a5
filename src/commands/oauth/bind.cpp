#include "lib/command.h"

namespace corvalith::commands::oauth {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::oauth
