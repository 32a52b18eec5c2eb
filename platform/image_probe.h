// What libblkid finds in a regular file that holds a medium's image (a
// CD's ISO 9660 file system, a diskette's FAT): the file system's type and
// label, read from the file as from a device. Nothing here blocks: the
// file is tested to be a regular file before it is opened.
#ifndef KXP_PLATFORM_IMAGE_PROBE_H_
#define KXP_PLATFORM_IMAGE_PROBE_H_

#include <optional>
#include <string>

namespace kxp::image_probe {

struct ImageProbe {
  std::string type;                  // libblkid's TYPE: "iso9660", "vfat", ...
  std::optional<std::string> label;  // its LABEL; nullopt when it has none
};

// The file system in the regular file `path` (symbolic links followed);
// nullopt when it is no regular file, cannot be read, or libblkid finds no
// file system (or more than one) in it.
std::optional<ImageProbe> ProbeImageFile(const std::string& path);

}  // namespace kxp::image_probe

#endif  // KXP_PLATFORM_IMAGE_PROBE_H_
