// A CD or DVD image, a regular file holding an ISO 9660 file system, as a
// read-only medium behind media/diskette_medium.h's DisketteMedium: its
// label is the volume identifier (libblkid, platform/image_probe.h), its
// files come through libarchive's ISO 9660 reader with their Rock Ridge or
// Joliet names where the image has them (else the ISO 9660 names, without
// their ";1" version), and nothing on it can be removed. Joliet names are
// read whole whatever the locale: libarchive converts them in UTF-8 here,
// and a name it cuts at 103 characters is taken whole from the image's
// Joliet directories.
#ifndef KXP_MEDIA_ISO_IMAGE_H_
#define KXP_MEDIA_ISO_IMAGE_H_

#include <functional>
#include <memory>
#include <string>

#include "media/diskette_medium.h"

struct archive;
struct archive_entry;

namespace kxp::diskette {

// Every entry of the image at `image` in libarchive's order, for every
// reader of an image's files (the listing below, kxrestore, kxverify):
// refused before anything is read where reading it would never end
// (Rock Ridge continuation areas that loop, a directory past the image's
// end, more entries than its bytes hold records), each named as List()
// names it (Rock Ridge, else whole Joliet names, in UTF-8 whatever the
// locale; "./" and a trailing '/' cut). `fn(path, archive, entry,
// warned)` is called with the reader at the entry's data (`warned`:
// libarchive read its header with a warning) and returns false to stop.
// False with *open_error (the reason) when the image cannot be opened or
// is refused; else true, with *read_error (the reason) when the walk
// ended at an entry that cannot be read, untouched otherwise.
using IsoEntryFn = std::function<bool(const std::string& path, struct archive* archive,
                                      struct archive_entry* entry, bool warned)>;
bool ForEachIsoEntry(const std::string& image, const IsoEntryFn& fn, std::string* open_error,
                     std::string* read_error);

// Whether `path` is a regular file (links followed) holding an ISO 9660
// file system.
bool IsIsoImage(const std::string& path);

// The image at `path` (IsIsoImage) as a medium. List(): every regular file
// in every directory, as DirectoryDiskette lists them (directory by
// directory, names in byte order, subdirectories after the files; symbolic
// links and devices left out), `path` the full path with the long names,
// `file_name` their short names (CatalogNames over each directory's files
// and subdirectories, in byte order), `dos_dir` of DosDirComponent's
// components, attributes archive and read-only (hidden
// for a name beginning with '.'); an image that cannot be read whole adds
// "cannot read <path>: <reason>" to the errors. Remove() always fails
// ("... is a read-only medium") and writes nothing. Space(): the image's
// size used, nothing free.
std::unique_ptr<DisketteMedium> IsoImageDiskette(const std::string& path);

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_ISO_IMAGE_H_
