// Early write-back: asks the kernel to start writing a range of a file to
// disk now, without waiting, so that a long sequential write overlaps its
// disk transfer with the work that follows and the final fsync finds little
// left to do. Only a hint: durability still comes from File::Sync().
#ifndef KXP_PLATFORM_WRITEBACK_H_
#define KXP_PLATFORM_WRITEBACK_H_

#include <cstdint>

#include "platform/hostfs.h"

namespace kxp::hostfs {

// Starts write-back of bytes [offset, offset + length) of `file`. Failures
// (a file system without the call, a pipe) are ignored.
void StartWriteback(const File& file, uint64_t offset, uint64_t length);

}  // namespace kxp::hostfs

#endif  // KXP_PLATFORM_WRITEBACK_H_
