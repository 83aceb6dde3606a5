/*
 * Registers no commands; the registry is taken and left unchanged.
 */
#include "commands/process_info/process_info.h"
#include "lib/command.h"

namespace corvalith::commands::process_info {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::process_info
