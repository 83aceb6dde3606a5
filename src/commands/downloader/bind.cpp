#include "lib/command.h"

namespace corvalith::commands::downloader {

void bind(lib::Registry& r) { (void)r; }

}  // namespace corvalith::commands::downloader
