// KXE's entry point: start-up (platform, screen, command line, control
// file, SHELVER settings, restart state, database choice, per-database
// lines, diskette drive), the selection of a fresh run, and the stages
// after it; every run ends through the stop routine.
#ifndef KXP_KXE_STARTUP_H_
#define KXP_KXE_STARTUP_H_

#include <string>
#include <vector>

#include "console/console.h"
#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kKxeTitle[] = "KXE  V  2.10   SHELVER <tm>  REMOVE files ";

// The fourteen lines of the usage text, trailing blanks included.
std::vector<std::string> KxeUsageText();
// Title, usage text and KXE's text attribute 7 for InitScreen.
ConsoleProgram KxeConsoleProgram();

// Start-up steps 1 to 8 on the attached console, into `settings` (fresh
// values). The stop routine must already be in place (StopRoutineGuard).
void StartKxe(const std::vector<std::string>& args, KxeSettings& settings, KxeRun& run);

// "Enter the drive used for the diskettes" with "[A..Z]", the
// three-tone signal, a letter key (either case; other keys are ignored);
// the drive becomes the letter + ":\", then a separator line.
void AskDisketteDrive(KxeSettings& settings);

// In a fresh run (an empty restart marker): the selection; nothing
// chosen stops with "No files found !" and the work files discarded.
void SelectFiles(KxeSettings& settings, KxeRun& run);

// Standard error's line at the end of a pass that left `count` chosen
// files undeleted ("2 chosen files were not deleted ...").
std::string NotDeletedText(size_t count);

// A whole run (the arguments without the program name). Ends by throwing
// ProgramEnd, like every run: exit code 0 only when every chosen file was
// deleted (or for the usage text).
[[noreturn]] void RunKxe(const std::vector<std::string>& args);

}  // namespace kxp::kxe

#endif  // KXP_KXE_STARTUP_H_
