/*
 * Chooses the kind of tape by what stat() finds at a path; one that cannot be examined goes on to
 * the drive branch, where OpenTapeDrive() reports the failure.
 */
#include "media/tape_medium.h"

#include <sys/stat.h>

namespace kxp::tape {

std::unique_ptr<TapeMedium> OpenTape(const std::string& path, uint64_t drive_available_kbytes,
                                     std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ImageTape(path);
    if (S_ISREG(st.st_mode)) return SimhTape(path);
  }
  std::unique_ptr<TapeDrive> drive = OpenTapeDrive(path, error);
  if (!drive) return nullptr;
  return DriveTape(std::move(drive), drive_available_kbytes);
}

}  // namespace kxp::tape
