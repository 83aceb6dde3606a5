#include "lib/command.h"

namespace corvalith::commands::accounts {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::accounts
