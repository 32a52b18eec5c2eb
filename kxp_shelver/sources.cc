/*
 * Opens what a drive holds as a list of media, either its single diskette or the images its
 * library chooses to catalogue, and collects the reasons for what is left out.
 */
#include "kxp_shelver/sources.h"

#include <optional>
#include <utility>

#include "media/image_library.h"

namespace kxp::kxpshelver {

std::vector<Source> DriveSources(diskette::Drives& drives, char drive,
                                 std::vector<std::string>& errors) {
  std::vector<Source> sources;
  const std::string name = std::string(1, drive) + ":";
  std::optional<diskette::ImageLibrary> library = drives.Library(drive);
  if (!library) {
    std::string error;
    std::unique_ptr<diskette::DisketteMedium> disk = drives.Open(drive, &error);
    if (!disk) {
      errors.push_back(error);
    } else {
      sources.push_back({std::move(disk), "drive " + name});
    }
    return sources;
  }
  diskette::ImageLibrary::Media media = library->Catalogued();
  // Appended, so messages the caller already gathered stay; a library's errors do not stop its
  // other images from being opened.
  errors.insert(errors.end(), media.errors.begin(), media.errors.end());
  for (const diskette::LibraryImage* image : media.images)
    sources.push_back({drives.OpenImage(*image), image->path, true});
  return sources;
}

}  // namespace kxp::kxpshelver
