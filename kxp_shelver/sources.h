// The media of the drive kxp-shelver is given: the one diskette in it, or
// every image of an image library there that is a medium of its own, by
// the library's one policy (media/image_library.h: twins, images without
// a label and damaged images are named, never catalogued). Found through
// the drives handed in (media/drives.h), so that tests put fakes there.
#ifndef KXP_KXP_SHELVER_SOURCES_H_
#define KXP_KXP_SHELVER_SOURCES_H_

#include <memory>
#include <string>
#include <vector>

#include "media/diskette_medium.h"
#include "media/drives.h"

namespace kxp::kxpshelver {

// One medium to catalogue: the diskette, or one image of a library.
struct Source {
  std::unique_ptr<diskette::DisketteMedium> medium;
  std::string where;  // for messages: "drive A:" or the image's path
  bool in_library = false;
};

// The media of drive `drive` (A..Z) of `drives`: the one diskette, or the
// images a library catalogues (ImageLibrary::Catalogued), in name order.
// What is not catalogued (no medium, an image the policy refuses) is
// appended to `errors`, one line each; the others are still returned.
std::vector<Source> DriveSources(diskette::Drives& drives, char drive,
                                 std::vector<std::string>& errors);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_SOURCES_H_
