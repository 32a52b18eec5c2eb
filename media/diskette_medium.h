// media/: the media catalogued: directory diskettes, FAT and ISO images, short names, tapes.
//
// The medium in a diskette drive, as KXE's pass and kxp-shelver see it: its
// label, its files (every regular file in every directory, with the name and
// directory they are catalogued under), the removal of one file, and the
// short-name rule that turns a host name into a catalogued one. Both
// programs reach a diskette only through DisketteMedium, so that what the
// cataloguer lists is exactly what the pass can find and remove.
//
// A medium is a directory (a mounted diskette, or a directory holding
// ".volume-label", platform/volume_label.h), walked and changed through
// hostfs's host-path operations so that the fault seam reaches it, or a FAT
// image file (media/fat_diskette.h). Tests put media/diskette_testing.h's
// FakeDiskette behind the interface.
#ifndef KXP_MEDIA_DISKETTE_MEDIUM_H_
#define KXP_MEDIA_DISKETTE_MEDIUM_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text.h"

namespace kxp::diskette {

inline constexpr uint8_t kReadOnlyAttribute = 0x01;
inline constexpr uint8_t kHiddenAttribute = 0x02;
inline constexpr uint8_t kArchiveAttribute = 0x20;

// One regular file of a medium.
struct MediumFile {
  // From the medium's root, '/'-separated, the bytes the medium holds
  // ("SUB/long name.bak").
  std::string path;
  // The DOS directory it lies in ("\", "\SUB", "\SUB\DEEP"), code page 437.
  std::string dos_dir;
  // As catalogued, code page 437 (strings, not Text: a medium may list many
  // thousands of files): the short name, padded ("LONGNA~1.BAK"), and the
  // DirName rule over dos_dir ("~DEEP").
  std::string file_name;
  std::string dir_name;
  uint64_t size = 0;
  std::time_t mtime = 0;
  uint8_t attributes = kArchiveAttribute;
  // What Remove checks before it removes: still this very file (a host
  // file's device and inode; an image's entry, media/fat_diskette.h).
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What a medium holds, as one walk of it read it (List()): its
// directories, its files and what could not be read. Not a listing: that
// word is kept for what the companions print.
struct MediumContents {
  // Every directory walked, in DOS form, the root "\" first.
  std::vector<std::string> dos_dirs;
  // Directory by directory, names in byte order (of a FAT image: in the
  // order of their entries); a directory's subdirectories follow its files. Symbolic links and
  // anything but regular files are left out, and so is the root's ".volume-label".
  std::vector<MediumFile> files;
  // What could not be read ("cannot read <path>: <reason>"); the rest of
  // the medium is still listed.
  std::vector<std::string> errors;
  // Damage read past, every file listed ("<path>: the FAT copies differ
  // ..."), that keeps a removal from writing (a FAT image fsck.fat would
  // mend, media/fat_image.h).
  std::vector<std::string> warnings;
};

// What became of one file of a batch removal (DisketteMedium::RemoveAll).
struct RemoveResult {
  bool removed = false;
  std::string error;  // why not, as Remove gives it
};

// Called by RemoveAll as the results of files [from, to) become final
// (those files removed on the medium, or refused).
using RemovedSoFar =
    std::function<void(size_t from, size_t to, const std::vector<RemoveResult>& results)>;

struct MediumSpace {
  uint64_t used = 0;
  uint64_t free = 0;
};

// Called by DisketteMedium::Walk with each file as the walk reaches it;
// the file is valid for the call only.
using FileVisitor = std::function<void(const MediumFile&)>;

class DisketteMedium {
 public:
  virtual ~DisketteMedium() = default;
  // The label as the system reports it (its 8.3 form may hold a '.');
  // nullopt when the medium has none or the drive holds no medium.
  virtual std::optional<std::string> Label() = 0;
  virtual MediumContents List() = 0;
  // The walk of List() handed out file by file to `visit`, in List()'s
  // order, so that a caller that keeps less than the whole MediumFile
  // never holds the medium's listing; returns the rest of what List()
  // gives (its `files` empty). By default List() handed out; a directory
  // medium holds one directory's entries at a time.
  virtual MediumContents Walk(const FileVisitor& visit);
  // Removes `file` as List() gave it, provided the medium still holds that
  // very file at its path (same identity, size and time). False with
  // *error otherwise; nothing else is touched.
  virtual bool Remove(const MediumFile& file, std::string* error) = 0;
  // Removes each of `files` as Remove would, one result per file in their
  // order; a file refused (changed, or what it would write not sound) is
  // refused alone and the others go. `so_far` (may be empty) hears of the
  // results as they are final, in order. By default one Remove after
  // another, each reported at once; a FAT image writes all its deletions
  // in one journalled write (a kill leaves none of them done or all) and
  // reports them together.
  virtual std::vector<RemoveResult> RemoveAll(const std::vector<MediumFile>& files,
                                              const RemovedSoFar& so_far);
  virtual std::optional<MediumSpace> Space() = 0;
  // Where the medium is, for messages (the host directory or image).
  virtual std::string Where() const = 0;
};

// The short-name rule for a name alone in its directory: the name (one
// host path component, UTF-8) in code page 437, shortened when it is no
// 8.3 name (media/dos_names.h), upper case by code page 437's case rule
// (Cp437Upper of platform/cp437.h): "long name file.bak" ->
// "LONGNA~1.BAK", "café.txt" -> "CAFÉ.TXT". List() numbers the names of
// each directory over all of them (CatalogNames), so a second name that
// shortens alike is "~2".
std::string CatalogName(std::string_view host_name);

// The short names of one directory's entries (files and subdirectories, in
// the order the medium lists them): DosNames, upper case by the same rule.
// Every medium without short names of its own (a directory, an ISO 9660
// image) names its files so.
std::vector<std::string> CatalogNames(const std::vector<std::string>& host_names);

// A directory's component of a DOS directory ("\SUB\DEEP ER"): the host
// name in code page 437 (DosComponent), upper case by the same rule; not
// shortened.
std::string DosDirComponent(std::string_view host_name);

// The catalog timestamp of a file time (local time, to the second), held
// at the catalog's first or last time outside its range (CatalogTime).
int32_t FileStampOf(std::time_t t);

// A size as the catalog holds it: saturated at the largest int32.
int32_t CatalogSize(uint64_t bytes);

// The host directory `root` as a diskette.
std::unique_ptr<DisketteMedium> DirectoryDiskette(const std::string& root);

// The diskette in drive `letter` (A..Z), by what $KXP_DRIVE_X names: a
// regular file holding a FAT file system is that image
// (media/fat_diskette.h), an ISO 9660 image a read-only medium
// (media/iso_image.h); a directory is a diskette directory, unless it is
// an image library, which holds no one diskette (media/image_library.h,
// reached through media/drives.h). nullptr
// with *error when the drive is not mapped or holds no medium.
std::unique_ptr<DisketteMedium> OpenDiskette(char letter, std::string* error);

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_DISKETTE_MEDIUM_H_
