// The volume label of a drive on this host, as KXE's mount loop reads it
// from the diskette in the drive. The drive's directory is $KXP_DRIVE_X
// (platform/hostfs.h). Its label is, in this order:
//   1. when the directory is the root of a mounted file system: the label of
//      that file system's device, from the /dev/disk/by-label links, else
//      read with libblkid (platform/image_probe.h: a FAT file system without
//      a label gives its volume serial, "1A2B-3C4D");
//   2. the first line of ".volume-label" in the directory, whole (up to 255
//      characters: a directory standing for a labelled diskette, whose
//      label may be longer than a diskette's 11);
//   3. none.
// An unmapped drive or a missing directory has no label. Nothing here asks
// anything or blocks on a device. docs/PLATFORM.md has the details.
#ifndef KXP_PLATFORM_VOLUME_LABEL_H_
#define KXP_PLATFORM_VOLUME_LABEL_H_

#include <optional>
#include <string>
#include <string_view>

namespace kxp::volume_label {

inline constexpr const char kLabelFileName[] = ".volume-label";
inline constexpr size_t kLabelFileMax = 255;

// The label of drive `letter` (A..Z, either case), or nullopt when it has
// none (never an empty text).
std::optional<std::string> DriveLabel(char letter);

namespace detail {

// Where the label is looked for; tests point these at fakes.
struct LabelSources {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string by_label = "/dev/disk/by-label";
  bool use_blkid = true;
};

// The label of the host directory `dir` by the three rules above.
std::optional<std::string> DirectoryLabel(const std::string& dir, const LabelSources& sources);

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
};

// From the text of a mountinfo file: the device of the file system mounted
// at `mount_point` (an absolute path without a trailing '/'), when its root
// there is the file system's own root. The last such line wins (a mount
// over an earlier one hides it). nullopt when none.
std::optional<DeviceNumber> MountedDevice(std::string_view mountinfo, std::string_view mount_point);

// A mountinfo path field with its octal escapes ("\040") decoded.
std::string DecodeMountPath(std::string_view field);

// The name of a by-label link with udev's "\xHH" escapes decoded.
std::string DecodeLabelLinkName(std::string_view name);

// The label whose link in `by_label_dir` leads to the block or character
// device `device`. nullopt when none does.
std::optional<std::string> LabelFromLinks(const std::string& by_label_dir, DeviceNumber device);

// The label libblkid reads from the device's superblock (needs read access
// to the device). nullopt when it cannot.
std::optional<std::string> LabelFromBlkid(DeviceNumber device);

// The first line of `dir`/.volume-label, cut to 255; nullopt when the file
// is missing, not a plain file, unreadable or its first line is empty.
std::optional<std::string> LabelFromFile(const std::string& dir);

}  // namespace detail
}  // namespace kxp::volume_label

#endif  // KXP_PLATFORM_VOLUME_LABEL_H_
