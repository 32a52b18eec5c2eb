// kxp_shelver/: kxp-shelver (SHELVER.EXE), the cataloguer KXE runs, a file per step of its run.
//
// Where kxp-shelver's catalog database lies: $SHLBASE, else the control
// file's KXPSHELVERBASE (KXE's control file, read with the shared line
// reader, console/control_lines.h), else the current directory; its DTA
// and SUM files, and the index beside them.
#ifndef KXP_KXP_SHELVER_DATABASE_H_
#define KXP_KXP_SHELVER_DATABASE_H_

#include <optional>
#include <string>

namespace kxp::kxpshelver {

// Where the database lies: its directory (also the sort's run directory)
// and its two files.
struct DatabasePaths {
  std::string base;  // empty: the current directory
  std::string dta;
  std::string sum;
};

// The database `base_name` ("ARCHIVE") in $SHLBASE (`shlbase`), else in the
// control file's KXPSHELVERBASE directory, else in the current directory.
// The directory is taken whole; one whose database path would pass the
// host's limits gives nullopt and *error naming the setting ("SHLBASE:
// path longer than 4095 bytes"). A host path from $SHLBASE goes on with
// '/', a DOS one with '\\'.
std::optional<DatabasePaths> DatabaseFiles(const std::optional<std::string>& shlbase,
                                           const std::string& base_name, std::string* error);

// Whether the control file (KXE's, else KXP.CTL) says "KXPHASH ON": every
// catalogue hashes the files, as /HASH asks (the last line wins).
bool HashByControlFile();

// The index beside the DTA file, as a host path.
std::string IndexPath(const DatabasePaths& paths);

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_DATABASE_H_
