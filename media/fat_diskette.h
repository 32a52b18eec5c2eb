// A FAT diskette image (a regular file holding a FAT12, FAT16 or FAT32
// file system: a floppy dump) as the diskette in a drive, and the image
// library: a directory of such images that acts as an autochanger.
//
// The image is mapped for each listing and each removal (only the pages of
// its FATs and directories are read) and read through media/fat_image.h.
// Its label is what libblkid reads from the file (platform/volume_label.h).
// A removal reads the image again, checks that the entry at the listed
// place is still the listed file and that the image is sound where the
// deletion writes (fat::PlanFatDeletion), and writes the sectors that
// change (directory entries, every FAT copy, FSInfo) in place under a
// rollback journal beside the image (platform/rollback_journal.h): a kill
// at any moment leaves the old image or the new, once the next open of the
// image (every operation of the medium, in any program) has replayed or
// discarded the journal. No copy is made: a sparse image stays sparse, a
// hard link stays a link. A damaged image lists as an error and is never
// written; damage the reader reads past lists as a warning.
#ifndef KXP_MEDIA_FAT_DISKETTE_H_
#define KXP_MEDIA_FAT_DISKETTE_H_

#include <memory>
#include <optional>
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

// What Remove of FatImageDiskette(image) does; `point` (for the kill tests'
// driver) is called at each write point of the journalled write.
bool RemoveFromFatImage(const std::string& image, const MediumFile& file, std::string* error,
                        const rollback::WritePoint& point = {});

// One image of a library.
struct LibraryImage {
  std::string path;                  // host path: the library + "/" + its name
  std::optional<std::string> label;  // as libblkid reads it; nullopt: none
};

// Whether the host directory `dir` is an image library: it holds no
// ".volume-label", is not the root of a mounted file system (a mounted
// diskette is a diskette, whatever files it holds), and at least one of its
// files is a FAT image. Such a directory has no label of its own, so no
// directory that is a diskette today becomes a library.
bool IsImageLibrary(const std::string& dir);

// The FAT images of the library `dir`, in name order: its regular files
// (links followed) that begin with a FAT boot sector, leaving out names
// that begin with '.' (the journal beside an image is one).
std::vector<LibraryImage> LibraryImages(const std::string& dir);

// The library $KXP_DRIVE_X when drive `letter` is one.
std::optional<std::string> DriveLibrary(char letter);

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_FAT_DISKETTE_H_
