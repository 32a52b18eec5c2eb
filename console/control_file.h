// The control-file reader shared by KXT and KXE: finds "KXT.CTL" / "KXE.CTL"
// or else "KXP.CTL" (console/control_lines.h), reads its installation
// settings with every value check, and fills in the defaults afterwards.
// Every bad key or value ends the run through FatalStop at the first
// offending line; a path value past the host's limits is one ("KEY: path
// longer than 4095 bytes"), never cut.
#ifndef KXP_CONSOLE_CONTROL_FILE_H_
#define KXP_CONSOLE_CONTROL_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/age_limit.h"
#include "catalog/text.h"
#include "console/control_lines.h"

namespace kxp {

// The date of the console's clock (the system's local date; a test's fake
// clock under ConsoleTestRig).
CalendarDate Today();

// What the control file may set. The caller fills in the start-up values
// (the base location from /BASELOC=, KXE's age limit from /TOOLD=) and
// reads the results back.
// Paths are held whole, up to the host's limits (platform/path_setting.h).
struct ControlSettings {
  std::string temp_dir;         // ends in '\' or ':' when set; empty: current dir
  std::string swap_dir;         // like temp_dir
  std::string base_location;    // NormalizedDir form; KXPSHELVERBASE replaces it
  std::string shelver_program;  // KXPSHELVERPROG
  std::string tape_program;     // KXT only
  uint16_t age_month = 0;       // KXE only: both non-zero = limit in force
  uint16_t age_year = 0;        // kAgeLimitOffMark = /TOOLD=- given

  // Results of the search: the host path of the file read (empty when none
  // was found; KXE then appends to "KXP.CTL" in the current directory), and
  // whether it was read to its end.
  std::string control_path;
  bool read_to_end = false;
};

// Acts on the lines in order, as read from a file (no defaults applied).
void ApplyControlLines(CtlReader reader, const std::vector<std::string>& lines,
                       ControlSettings& settings, const CalendarDate& today);

// Fills in what is left after reading: KXT's "TAPE.EXE" search (the path
// found, FindProgramFile; the bare name when that path holds a blank, which
// would split the command line); KXE's age-limit mark and temp-directory
// default (only when read_to_end).
void ApplyControlDefaults(CtlReader reader, ControlSettings& settings);

// The whole start-up step: find, read, apply, defaults.
void ReadControlFile(CtlReader reader, ControlSettings& settings, const CalendarDate& today);
inline void ReadControlFile(CtlReader reader, ControlSettings& settings) {
  ReadControlFile(reader, settings, Today());
}

}  // namespace kxp

#endif  // KXP_CONSOLE_CONTROL_FILE_H_
