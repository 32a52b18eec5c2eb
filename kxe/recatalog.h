// Re-cataloguing a diskette through SHELVER after the diskette pass has
// deleted files from it: the command line and its run.
#ifndef KXP_KXE_RECATALOG_H_
#define KXP_KXE_RECATALOG_H_

#include <string>
#include <string_view>

#include "catalog/text.h"
#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kSwapFileName[] = "KXE$$$$$.SWP";
inline constexpr int kShelverParametersMax = 127;

// Makes sure the parameters hold "/CATALOG", "/NW" and "/NP", in that
// order: each one missing from the upper-cased parameters (a plain
// substring test) is appended with a blank before it, cut to 127.
void AddAutomaticSwitches(Text& parameters);

// program + " " + parameters + " " + base options + " /" + the drive's
// first two characters + " /F" + base name, whole.
std::string ShelverCommandLine(std::string_view program, const Text& parameters,
                               const Text& base_options, const Text& drive, const Text& base_name);

// The swap directory (empty or ending in "\") followed by "KXE$$$$$.SWP".
std::string ShelverSwapPath(std::string_view swap_dir);

// The directory of the database KXE read: its path up to and including the
// last '\', '/' or ':' ("C:\DB\ARCHIVE.DTA" -> "C:\DB\"). SHELVER gets it
// as SHLBASE in its environment, so that it rewrites that database whether
// KXPSHELVERBASE, /BASELOC= or SHLBASE named it.
std::string ShelverBase(std::string_view database_path);

inline constexpr const char kShelverPathBlank[] = "Path of SHELVER.EXE holds a blank";
inline constexpr const char kShelverCommandTooLong[] = "SHELVER command line too long";

// Start-up, once the base options and the drive are known: stops with one
// of the messages above when the command line Recatalog would start cannot
// reach SHELVER whole (the direct start takes the program up to the first
// blank and at most 126 characters of arguments). Cut, it would start
// another program or none, or name another drive or database, after the
// files are deleted. The program path is a host path, held whole up to the
// host's limit (KXPSHELVERPROG's check).
void CheckShelverCommand(const KxeSettings& settings);

// How SHELVER's run for a diskette ended.
struct RecatalogOutcome {
  bool renewed = false;  // started and ended with exit status 0
  std::string why;       // otherwise: "SHELVER exit status 1", ...
};

// Runs SHELVER for the diskette just worked on: the screen saved, the
// three switches added to the parameters (once; not with /MANUAL), the
// command line started directly through the child runner with SHLBASE set
// to ShelverBase of the database, whatever came of it the screen restored
// and waiting keys thrown away. `drive_image`, when not empty, is the
// library's image the diskette was (MountDiskette): SHELVER gets it as the
// drive, KXP_DRIVE_X in its environment.
RecatalogOutcome Recatalog(KxeSettings& settings, const std::string& drive_image = {});

}  // namespace kxp::kxe

#endif  // KXP_KXE_RECATALOG_H_
