// Writing large files out while they are still being written, so that the flush at their end
// has little left to do.
#pragma once

#include <cstdint>

namespace corvalith::platform {

// Asks the system to start writing the given byte range of an open file to the disk, without
// waiting for it. Only a hint: where the system has no such request it does nothing.
void start_writeback(int fd, uint64_t offset, uint64_t length);

}  // namespace corvalith::platform
