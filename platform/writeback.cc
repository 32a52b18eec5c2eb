/*
 * Passes a byte range to Linux's sync_file_range and drops the result; elsewhere it does nothing.
 */
#include "platform/writeback.h"

#include <fcntl.h>

namespace kxp::hostfs {

void StartWriteback(const File& file, uint64_t offset, uint64_t length) {
  // To sync_file_range a length of 0 means everything up to the end of the file.
  if (!file.is_open() || length == 0) return;
#if defined(__linux__)
  (void)sync_file_range(file.fd(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                        SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
#endif
}

}  // namespace kxp::hostfs
