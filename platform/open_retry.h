// open(2) again while a signal cuts it short, for the platform's own files.
#ifndef KXP_PLATFORM_OPEN_RETRY_H_
#define KXP_PLATFORM_OPEN_RETRY_H_

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

namespace kxp {

// The descriptor, or -1 with errno set by the last attempt.
inline int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace kxp

#endif  // KXP_PLATFORM_OPEN_RETRY_H_
