// What libblkid finds in a regular file that holds a medium's image (a
// CD's ISO 9660 file system, a diskette's FAT): the file system's type and
// label, read from the file as from a device. Nothing here blocks: the
// file is tested to be a regular file before it is opened.
//
// A FAT file system without a label ("NO NAME", or none) is known by its
// volume serial as DOS prints it, "1A2B-3C4D" (libblkid's UUID of it): that
// is the label every reader of a FAT medium gets from here (an image file,
// a library's image, a mounted diskette's device), so that kxp-shelver
// catalogues it and KXE mounts it under one name.
#ifndef KXP_PLATFORM_IMAGE_PROBE_H_
#define KXP_PLATFORM_IMAGE_PROBE_H_

#include <optional>
#include <string>
#include <string_view>

namespace kxp::image_probe {

struct ImageProbe {
  std::string type;  // libblkid's TYPE: "iso9660", "vfat", ...
  // Its LABEL; of FAT without one, the volume serial ("1A2B-3C4D");
  // nullopt when it has neither.
  std::optional<std::string> label;
};

// Whether a FAT label says "no label": empty, or the "NO NAME" DOS formats
// with (trailing blanks not counted).
bool IsNoFatLabel(std::string_view label);

// The file system in the regular file `path` (symbolic links followed);
// nullopt when it is no regular file, cannot be read, or libblkid finds no
// file system (or more than one) in it.
std::optional<ImageProbe> ProbeImageFile(const std::string& path);

// The same for any path libblkid can open (a block device too); the caller
// has made sure it cannot block.
std::optional<ImageProbe> ProbePath(const std::string& path);

}  // namespace kxp::image_probe

#endif  // KXP_PLATFORM_IMAGE_PROBE_H_
