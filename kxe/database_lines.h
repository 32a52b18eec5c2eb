// The control-file lines that belong to one catalog database, read once the
// database is chosen: BASEOPTIONS and BASEDRIVE (first pass), EXCLUDEFILE
// (second pass); and AddExclusion, which appends an exclusion line for a
// file name to the control file for later runs.
//
// A line applies when its base word + ".DTA" equals the chosen database's
// file name (upper case); an EXCLUDEFILE line whose base word is "*" applies
// to every database. The checks of each key run on every line of that key,
// also on lines of other databases; a bad line stops the run.
#ifndef KXP_KXE_DATABASE_LINES_H_
#define KXP_KXE_DATABASE_LINES_H_

#include <string>
#include <vector>

#include "catalog/text.h"
#include "kxe/settings.h"

namespace kxp::kxe {

// The file name of the database path (settings.database_path() after the
// choice), upper-cased: "D:\DB\archive.dta" -> "ARCHIVE.DTA".
Text DatabaseFileName(const KxeSettings& settings);

// The passes over lines as read from a file (tests), and over the control
// file found as at start-up (KXE.CTL, else KXP.CTL); no file, or one that
// cannot be read, sets nothing.
void ApplyBaseOptionLines(const std::vector<std::string>& lines, KxeSettings& settings);
void ApplyExclusionLines(const std::vector<std::string>& lines, KxeSettings& settings);
void ReadBaseOptions(KxeSettings& settings);
void ReadExclusions(KxeSettings& settings);

// The exclusion pattern for a file name: the name up to and including its
// last "." followed by "*" (when no '\' follows that dot), else the name
// followed by ".*"; cut to 12. "README.TXT" -> "README.*", "MAKEFILE" ->
// "MAKEFILE.*", "A.B.C" -> "A.B.*". A control character becomes "?", so
// that the line stays one line and still matches the name.
Text ExclusionPattern(const Text& name);
// "KXE ExcludeFile " + base name filled with blanks to 8 + " " + pattern.
Text ExclusionLine(const Text& base_name, const Text& name);

// Appends the exclusion line for `name` to settings.control_path with the
// line end the file already uses; creates the file when there is none and
// sets run.control_file_created. The in-memory list is not changed.
// Stops with "Unable to create ", "Unable to write " or "Unable to close "
// followed by the path.
void AddExclusion(KxeSettings& settings, KxeRun& run, const Text& name);

}  // namespace kxp::kxe

#endif  // KXP_KXE_DATABASE_LINES_H_
