// kxp-shelver: the cataloguer KXE runs to catalogue a diskette again. It
// takes the command line KXE builds (the SHELVER and SHLPARM words, the
// base options, "/A:" for the drive, "/F" + the database's base name,
// "/CATALOG", "/NW", "/NP"), reads the mounted medium of that drive
// ($KXP_DRIVE_X, through common/diskette_medium.h, as KXE's pass reads
// it; its label stored as KXE rebuilds it: RebuiltLabel, common/records.h)
// and replaces the medium's records in the catalog database: one DtaRecord
// per file in every directory, one SumRecord for the medium, both files
// sorted with MSort and put in place together (common/catalog_files.h)
// under the database lock; then, still under it, the medium's rows in the
// catalog's index of full names (common/catalog_index.h: the path, exact
// size and time of each file), where a failure is only a warning. The medium's stored comment is
// kept; a SUM file that cannot be opened or read for it fails the run before anything is written.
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

#include "common/catalog_index.h"
#include "common/diskette_medium.h"
#include "common/records.h"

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
  std::string label;
  // The records' images, in directory order (images: a medium may hold
  // many thousands of files).
  std::vector<DtaImage> files;
  SumRecord summary;  // its Comment still empty
  // The index's rows: one per entry of `files`, in the same order.
  catalog_index::MediumRows rows;
  std::vector<std::string> errors;  // directories that could not be read
};

// Catalogues `medium` under `label`: every file its listing holds
// (common/diskette_medium.h) with its catalogued name and directory, the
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
