// kxp-shelver: the cataloguer KXE runs to catalogue a diskette again. It
// takes the command line KXE builds (the SHELVER and SHLPARM words, the
// base options, "/A:" for the drive, "/F" + the database's base name,
// "/CATALOG", "/NW", "/NP"), reads the mounted medium of that drive
// ($KXP_DRIVE_X, through media/diskette_medium.h, as KXE's pass reads
// it; its label stored as KXE reads it: medium_label::CataloguedLabel), or
// every image of an image library there (media/fat_diskette.h), each
// under its label, and replaces the medium's records (those of its label's
// identity, catalog/medium_label.h) in the catalog database (of a library,
// of all its images at once): one DtaRecord
// per file in every directory, one SumRecord for the medium, both files
// sorted with MSort and put in place together (catalog/catalog_files.h)
// under the database lock; then, still under it, the media's rows in the
// catalog's index of full names (catalog/catalog_index.h: the path, exact
// size and time of each file), where a failure is only a warning. The
// medium's stored comment is kept; a SUM file that cannot be opened or read
// for it fails the run before anything is written. Media are never merged
// by a cut label: two images of a library of one identity, or a medium
// whose label is cut to one that the index holds current for a medium of
// another whole label ("BACKUP 2023 JAN" and "BACKUP 2023 FEB"), are
// refused, both labels named; the other media are still catalogued and
// the exit status is 1.
//
// The database directory is $SHLBASE, else the control file's
// KXPSHELVERBASE (KXE's control file, read with the shared line reader),
// else the current directory. Without /CATALOG it shows what it would
// catalogue and asks first.
#ifndef KXP_KXP_SHELVER_KXP_SHELVER_H_
#define KXP_KXP_SHELVER_KXP_SHELVER_H_

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "media/diskette_medium.h"

namespace kxp::kxpshelver {

inline constexpr int kExitOk = 0;     // catalogued, or the user said no
inline constexpr int kExitError = 1;  // the medium or the catalog could not be read or written
inline constexpr int kExitUsage = 2;

struct Options {
  bool help = false;
  bool catalog = false;   // /CATALOG: no question
  char drive = 0;         // 'A' for "/A:"
  std::string base_name;  // "/FARCHIVE" -> "ARCHIVE"
  // Words meant for another cataloguer (SHELVER, SHLPARM, base options).
  std::vector<std::string> ignored;
};

// Any case; "/NW" and "/NP" are taken and have no effect here.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error);

// What a medium holds, as catalog records.
struct MediumCatalog {
  std::string label;  // as catalogued: 11 characters at most
  // The medium's whole label (medium_label::FullLabel: "BACKUP 2023 JAN"
  // for BACKUP 2023), kept in the index to tell media cut alike apart.
  std::string full_label;
  std::string where;        // for messages: "drive A:" or the image's path
  bool in_library = false;  // one image of a library
  // The records' images, in directory order (images: a medium may hold
  // many thousands of files).
  std::vector<DtaImage> files;
  SumRecord summary;  // its Comment still empty
  // The index's rows: one per entry of `files`, in the same order.
  catalog_index::MediumRows rows;
  std::vector<std::string> errors;    // directories that could not be read
  std::vector<std::string> warnings;  // damage read past (MediumListing::warnings)
};

// Catalogues `medium` under `label`: every file its listing holds
// (media/diskette_medium.h) with its catalogued name and directory, the
// label, no archive, size, modification time, attributes and a
// description of blanks; the summary with `catalog_stamp` and the
// medium's used, free and total bytes.
MediumCatalog CatalogMedium(diskette::DisketteMedium& medium, const std::string& label,
                            int32_t catalog_stamp);

struct Environment {
  std::optional<std::string> shlbase;  // $SHLBASE
};

// The whole program: returns the exit code. `in` answers the question.
int Run(const std::vector<std::string>& args, const Environment& env, std::istream& in,
        std::ostream& out, std::ostream& err);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_KXP_SHELVER_H_
