/*
 * Connects the Drives interface to the host: a letter is resolved to a library or a single medium,
 * and a library's images are then opened by path.
 */
#include "media/drives.h"

#include "media/fat_diskette.h"
#include "platform/hostfs.h"

namespace kxp::diskette {
namespace {

class HostDriveSet : public Drives {
 public:
  std::optional<ImageLibrary> Library(char letter) override {
    std::optional<std::string> root = hostfs::DriveRoot(letter);
    // An unmapped drive also ends here; Open then supplies the error.
    if (!root || !IsImageLibrary(*root)) return std::nullopt;
    return ReadImageLibrary(*root);
  }
  std::unique_ptr<DisketteMedium> Open(char letter, std::string* error) override {
    return OpenDiskette(letter, error);
  }
  std::unique_ptr<DisketteMedium> OpenImage(const LibraryImage& image) override {
    return FatImageDiskette(image.path);
  }
};

}  // namespace

Drives& HostDrives() {
  static HostDriveSet drives;
  return drives;
}

}  // namespace kxp::diskette
