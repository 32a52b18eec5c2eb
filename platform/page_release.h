// Background release of a file's cached pages. Freeing the page cache of a
// large file costs about as much as filling it (a quarter of a millisecond
// per MB on the machines measured), and it falls on whoever drops the last
// reference: the close of a deleted file, or the rename over it. For files
// whose contents are no longer needed, a worker thread does it beside the
// caller's work.
#ifndef KXP_PLATFORM_PAGE_RELEASE_H_
#define KXP_PLATFORM_PAGE_RELEASE_H_

#include <cstdint>

#include "platform/hostfs.h"

namespace kxp::hostfs {

enum class PageRelease {
  kClose,           // only close: for a file already deleted
  kDropCleanPages,  // drop its clean cached pages first: for a file read
                    // for the last time that stays (dirty pages would be
                    // written out: not for temp files)
};

// Hands a duplicate of `file`'s descriptor to the worker, which releases it
// as `how` says; `file` itself stays open and the caller's. Errors are
// ignored: only for files whose cached contents no longer matter. When no
// worker can be had, nothing happens.
void ReleaseInBackground(const File& file, PageRelease how);

// Punches a hole of `length` bytes at `offset` in `fd`, a memory file (the
// memory goes back to the system): by the worker, on a duplicate it then
// closes, and the range must not be used again before
// WaitForBackgroundRelease (true); or at once when no worker can be had
// (false).
bool PunchHoleInBackground(int fd, int64_t offset, int64_t length);

// Waits until everything handed over so far is released.
void WaitForBackgroundRelease();

}  // namespace kxp::hostfs

#endif  // KXP_PLATFORM_PAGE_RELEASE_H_
