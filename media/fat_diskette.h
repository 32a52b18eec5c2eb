// A FAT diskette image (a regular file holding a FAT12, FAT16 or FAT32
// file system: a floppy dump) as the diskette in a drive (a library of such
// images: media/image_library.h).
//
// The image is mapped for each listing and each removal (only the pages of
// its FATs and directories are read) and read through media/fat_image.h.
// Its label is what libblkid reads from the file (platform/volume_label.h).
// A removal (of one file, or of a batch in one write) reads the image
// again, checks that the entry at the listed place is still the listed
// file and that the image is sound where the deletion writes
// (fat::PlanFatDeletions), and writes the sectors that
// change (directory entries, every FAT copy, FSInfo) in place under a
// rollback journal beside the image (platform/rollback_journal.h), only
// while, under the journal's lock, each of them still holds what the plan
// read (another program may write the image in between): a kill
// at any moment leaves the old image or the new, once the next open of the
// image (every operation of the medium, in any program) has replayed or
// discarded the journal. No copy is made: a sparse image stays sparse, a
// hard link stays a link. A damaged image lists as an error and is never
// written; damage the reader reads past lists as a warning.
#ifndef KXP_MEDIA_FAT_DISKETTE_H_
#define KXP_MEDIA_FAT_DISKETTE_H_

#include <memory>
#include <string>
#include <vector>

#include "media/diskette_medium.h"
#include "platform/rollback_journal.h"

namespace kxp::diskette {

// Whether the host file `path` (a link followed) is a regular file that
// begins with a FAT boot sector.
bool IsFatImageFile(const std::string& path);

// The FAT image at host path `image` as a diskette. Its files carry, for
// Remove's check, the directory entry's byte offset in the image as
// `inode` and the file's first cluster as `device`.
std::unique_ptr<DisketteMedium> FatImageDiskette(const std::string& image);

// What RemoveAll of FatImageDiskette(image) does: the files still as
// listed are planned against one reading of the image
// (fat::PlanFatDeletions), each refused alone (changed, or not sound where
// its deletion writes), and the deletions of all the others are one
// journalled write, so a kill leaves none of them done or all; `point` as
// for RemoveFromFatImage.
std::vector<RemoveResult> RemoveAllFromFatImage(const std::string& image,
                                                const std::vector<MediumFile>& files,
                                                const rollback::WritePoint& point = {});

// What Remove of FatImageDiskette(image) does (RemoveAllFromFatImage of one file); `point` (for the
// kill tests' driver) is called at each write point of the journalled write.
bool RemoveFromFatImage(const std::string& image, const MediumFile& file, std::string* error,
                        const rollback::WritePoint& point = {});

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_FAT_DISKETTE_H_
