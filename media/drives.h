// The drives KXE's pass and kxp-shelver find their media in, as one seam:
// the programs read $KXP_DRIVE_X through HostDrives(), tests hand in
// media/diskette_testing.h's FakeDrives, so that the pass's and the
// cataloguer's logic is tested on media in memory (as a build tool is
// handed the disk it works on).
#ifndef KXP_MEDIA_DRIVES_H_
#define KXP_MEDIA_DRIVES_H_

#include <memory>
#include <optional>
#include <string>

#include "media/diskette_medium.h"
#include "media/image_library.h"

namespace kxp::diskette {

class Drives {
 public:
  virtual ~Drives() = default;
  // The image library drive `letter` (A..Z) is, as it is now; nullopt when
  // the drive is none (then Open).
  virtual std::optional<ImageLibrary> Library(char letter) = 0;
  // The medium in drive `letter` (OpenDiskette); its Label() is the probe
  // of the mount prompt. nullptr with *error when the drive is not mapped,
  // holds no medium or is a library.
  virtual std::unique_ptr<DisketteMedium> Open(char letter, std::string* error) = 0;
  // One image of a library, as Library gave it, as a medium.
  virtual std::unique_ptr<DisketteMedium> OpenImage(const LibraryImage& image) = 0;
};

// The host's drives: $KXP_DRIVE_X read at each call (a drive may be
// swapped between two), a library by IsImageLibrary and ReadImageLibrary,
// its images by FatImageDiskette. Holds no state; lives as long as the
// process.
Drives& HostDrives();

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_DRIVES_H_
