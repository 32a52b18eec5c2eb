// How a DOS-style command text becomes a host program start. No shell ever
// sees a character of the command unquoted: a direct start splits the
// argument text into argument words itself, and a start through the
// interpreter single-quotes every word, so that only the " >" redirection
// keeps its meaning.
#ifndef KXP_CHILDRUN_CHILDCMD_H_
#define KXP_CHILDRUN_CHILDCMD_H_

#include <string>
#include <string_view>
#include <vector>

namespace kxp::childrun {

// The limit of the DOS program start that holds here: the command tail. A
// program path is a host path of any length.
inline constexpr size_t kMaxCommandTail = 126;

// The interpreter used when COMSPEC is not set (or empty).
inline constexpr const char* kDefaultInterpreter = "/bin/sh";

struct ChildStart {
  // What to execute: a host path, or a bare name searched on PATH.
  std::string program;
  bool search_path = false;
  // The child's argument vector, argv[0] included.
  std::vector<std::string> argv;
  // The redirection target of an interpreter command (a host path), which
  // the runner opens itself as the child's standard output.
  bool redirect = false;
  std::string redirect_path;
  // A DOS error code when the start cannot even be built (3: a path on a
  // drive that is not mapped); 0 otherwise.
  int error = 0;
};

// The program word as a host path. A bare name (no '\', '/' or ':') is a
// file of that name in the working directory when there is one (any case),
// else the program of that name on PATH (any case), else left to the
// start's own PATH search (which then fails); anything else goes through the
// host file layer. False for a path on an unmapped drive.
bool ProgramHostPath(std::string_view dos_program, std::string* host, bool* search_path);

// Splits an argument text at blanks and tabs into words (empty words are
// dropped).
std::vector<std::string> SplitWords(std::string_view text);

// 'word' for a POSIX shell, an embedded ' written as '\''.
std::string ShellQuote(std::string_view word);

// Direct start: the program is the text before the first blank (not cut),
// the argument text the rest from that blank on (cut to the command tail),
// split into words.
ChildStart DirectStart(std::string_view command);

// The shell text for a command "program word word ... >target": every word
// single-quoted and the program turned into a host path. The last " >" is
// the redirection: its target, as a host path, goes to *redirect_path (and
// *redirect is set) rather than into the text, because the runner opens it
// itself without following a symbolic link (report names are fixed names in
// shared directories). Sets *error to 3 when a path cannot be mapped.
std::string InterpreterScript(std::string_view command, int* error, bool* redirect,
                              std::string* redirect_path);

// Start through the interpreter: `comspec` (null or empty: /bin/sh) with
// "-c" and the script, or without arguments for an empty command (the
// interpreter then runs interactively). The command is not cut to the DOS
// command tail: a cut could turn the redirection target into the name of
// some other file, which would then be overwritten.
ChildStart InterpreterStart(std::string_view command, const char* comspec);

}  // namespace kxp::childrun

#endif  // KXP_CHILDRUN_CHILDCMD_H_
