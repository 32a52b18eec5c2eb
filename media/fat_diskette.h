// A FAT diskette image (a regular file holding a FAT12, FAT16 or FAT32
// file system: a floppy dump) as the diskette in a drive (a library of such
// images: media/image_library.h).
//
// The image is read whole into memory for each listing and each removal
// (images are small) and read through media/fat_image.h. Its label is
// what libblkid reads from the file (platform/volume_label.h). A removal
// reads the image again, checks that the entry at the listed place is
// still the listed file, changes a copy in memory, and puts it in place
// with hostfs::ReplaceFileAtomically (a temp file beside the image,
// fsync, rename): a kill at any moment leaves the old image or the new.
// A damaged image lists as an error and is never written.
#ifndef KXP_MEDIA_FAT_DISKETTE_H_
#define KXP_MEDIA_FAT_DISKETTE_H_

#include <memory>
#include <string>

#include "media/diskette_medium.h"

namespace kxp::diskette {

// Whether the host file `path` (a link followed) is a regular file that
// begins with a FAT boot sector.
bool IsFatImageFile(const std::string& path);

// The FAT image at host path `image` as a diskette. Its files carry, for
// Remove's check, the directory entry's byte offset in the image as
// `inode` and the file's first cluster as `device`.
std::unique_ptr<DisketteMedium> FatImageDiskette(const std::string& image);

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_FAT_DISKETTE_H_
