// The tape program's command lines and the files that go with a run of it.
// KXT runs the tape program through the command interpreter with its output
// redirected into the tape report; the report is the only thing it reads
// back.
#ifndef KXP_KXT_TAPE_COMMAND_H_
#define KXP_KXT_TAPE_COMMAND_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text.h"

namespace kxp::kxt {

// File names in the temp and swap directories (each either empty or ending
// in a backslash or a colon).
inline constexpr const char kTapeReportName[] = "KXT$$$$$.TAP";
inline constexpr const char kTapeSwapName[] = "KXT$$$$$.SWP";
// The full listing the tape program may write beside a volume's report
// (catalog/full_listing.h), named in its environment.
inline constexpr const char kFullListingName[] = "KXT$$$$$.KXN";

// The volume list: "SEARCH /P /S".
Text VolumeListArguments();
// One volume's contents: "SEARCH \*.* /P /S /V=" + v in decimal.
Text VolumeContentsArguments(int volume);

// temp directory + "KXT$$$$$.TAP"
std::string TapeReportPath(std::string_view temp_dir);
// swap directory + "KXT$$$$$.SWP"
std::string TapeSwapPath(std::string_view swap_dir);
// temp directory + "KXT$$$$$.KXN"
std::string FullListingPath(std::string_view temp_dir);

// The command line handed to the child runner (with the interpreter):
// program path + " " + arguments (cut to 127) + " >" + the tape report path,
// the paths whole.
std::string TapeCommandLine(std::string_view program_path, const Text& arguments,
                            std::string_view temp_dir);

// The info line shown while the tape program runs, cut to 70 characters.
Text TapeRunInfo(std::string_view program_path);

// The keystrokes the tape program must find waiting when it starts:
// carriage return and line feed, seven times over (14 bytes).
std::string TapeKeystrokes();

// The info line after a run of the tape program that did not end with exit
// status 0: "Tape-program exit code " + status, or "Tape-program ended by
// signal " + signal. nullopt for status 0.
std::optional<Text> TapeExitInfo(int status, int signal);

// What the tape program wrote to its standard error, as info-line texts:
// its last `max_lines` lines that hold more than blanks, converted from
// UTF-8 to code page 437, control characters as blanks.
inline constexpr int kTapeErrorLinesShown = 5;
std::vector<Text> TapeErrorLines(std::string_view error_output,
                                 int max_lines = kTapeErrorLinesShown);

}  // namespace kxp::kxt

#endif  // KXP_KXT_TAPE_COMMAND_H_
