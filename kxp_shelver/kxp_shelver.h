// kxp-shelver: the cataloguer KXE runs to catalogue a diskette again. It
// takes the command line KXE builds (the SHELVER and SHLPARM words, the
// base options, "/A:" for the drive, "/F" + the database's base name,
// "/CATALOG", "/NW", "/NP"), reads the mounted medium of that drive
// ($KXP_DRIVE_X, through media/diskette_medium.h, as KXE's pass reads
// it; its label stored as KXE reads it: medium_label::CataloguedLabel), or
// every image of an image library there (media/image_library.h), each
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
//
// The run's steps, a file each: the command line (options.h), the drive's
// media (sources.h), the walk of each into records (medium_catalog.h),
// where the database lies (database.h), what the index is asked first
// (index_checks.h), and the rewrite of the database (merge.h).
#ifndef KXP_KXP_SHELVER_KXP_SHELVER_H_
#define KXP_KXP_SHELVER_KXP_SHELVER_H_

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "media/drives.h"

namespace kxp::kxpshelver {

inline constexpr int kExitOk = 0;     // catalogued, or the user said no
inline constexpr int kExitError = 1;  // the medium or the catalog could not be read or written
inline constexpr int kExitUsage = 2;

struct Environment {
  std::optional<std::string> shlbase;  // $SHLBASE
  // Where the drive's medium is found; not owned.
  diskette::Drives* drives = &diskette::HostDrives();
};

// The whole program: returns the exit code. `in` answers the question.
int Run(const std::vector<std::string>& args, const Environment& env, std::istream& in,
        std::ostream& out, std::ostream& err);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_KXP_SHELVER_H_
