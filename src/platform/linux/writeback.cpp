/*
 * Starts writing a file range to disk without waiting for completion; a failure is ignored.
 */
#include "platform/writeback.h"

#include <fcntl.h>

namespace corvalith::platform {

void start_writeback(int fd, uint64_t offset, uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace corvalith::platform
