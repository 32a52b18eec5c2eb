// KXT's entry point: start-up, command line, the hand-over to the tape
// loop and the normal end of a run.
#ifndef KXP_KXT_STARTUP_H_
#define KXP_KXT_STARTUP_H_

#include <string>
#include <vector>

#include "console/console.h"
#include "kxt/settings.h"

namespace kxp::kxt {

inline constexpr const char kKxtTitle[] = "KXT  V  2.10   SHELVER <tm>  Catalog tapes   ";

// The ten lines of the usage text; non-empty ones filled with blanks to 73.
std::vector<std::string> KxtUsageText();
// Title and usage text for InitScreen.
ConsoleProgram KxtConsoleProgram();

// What KXT says after its final screen when the base location (empty: the
// current directory) holds no catalog: how to start one.
std::string NoCatalogHint(std::string_view base_location);

// Start-up step 5: the database choice from the control file's base
// location (settings.database then holds the database path), followed with /NOFILES by the note
// "KXT will only collect volumes and no internal files from the tape(s)" on the first message row.
void ChooseKxtDatabase(KxtSettings& settings);

// Start-up steps 1 to 5: the child runner, the screen and the start time,
// the command line (the parameters without the program name), the control
// file and the database choice. Ends the run through FatalStop on a bad
// parameter, a bad control file or no database.
KxtSettings StartKxt(const std::vector<std::string>& args);

// A whole run on the attached console: start-up, the command line (the
// parameters without the program name), the tape loop and the end. Ends by
// throwing ProgramEnd, like every run.
[[noreturn]] void RunKxt(const std::vector<std::string>& args);

}  // namespace kxp::kxt

#endif  // KXP_KXT_STARTUP_H_
