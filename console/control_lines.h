// Finding the package's control file and an outside program, and splitting
// a control line into its words: what the control-file reader
// (console/control_file.h) builds on, without its checks and stops, so that
// a companion (kxp-shelver reads KXE's KXPSHELVERBASE) needs no console.
#ifndef KXP_CONSOLE_CONTROL_LINES_H_
#define KXP_CONSOLE_CONTROL_LINES_H_

#include <optional>
#include <string>
#include <string_view>

#include "catalog/text.h"

namespace kxp {

// Which program reads: decides the own file name, the section prefix that
// is dropped, and the keys accepted.
enum class CtlReader { kKxt, kKxe };

// "KXT.CTL" or "KXE.CTL".
const char* OwnControlFileName(CtlReader reader);
inline constexpr const char* kPackageControlFileName = "KXP.CTL";

// The own file, else "KXP.CTL", each searched as hostfs::FindFile does (the
// name, the program's directory, each PATH directory). Host path or nullopt.
std::optional<std::string> FindControlFile(CtlReader reader);

// An outside program by its bare name ("TAPE.EXE", "SHELVER.EXE") found
// as hostfs::FindFile searches (the current directory, the program's own
// directory, PATH): the absolute host path of the hit, which is what the
// program then runs, since a start by the bare name would search PATH only
// and miss a program beside the running one. nullopt when there is none,
// or when its path passes the host's limit.
std::optional<std::string> FindProgramFile(std::string_view name);

// One line after the section rule: the first five words upper-cased and cut
// to 127 characters (of the line's first 255), with the reader's own prefix
// dropped (words 2..5 move to 1..4). words[0] is the key.
struct ControlLine {
  Text words[5];
  // words[1] as the line holds it, upper-cased and never cut: what a key
  // naming a path takes (its length checked with platform/path_setting.h).
  std::string whole_value;
  const Text& key() const { return words[0]; }
};

// nullopt for an empty line, a comment ('%' or ';' as first character) and
// a line of another program of the package. KXE's per-database passes use
// this too.
std::optional<ControlLine> SplitControlLine(CtlReader reader, std::string_view line);

}  // namespace kxp

#endif  // KXP_CONSOLE_CONTROL_LINES_H_
