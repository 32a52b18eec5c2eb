// kxrestore: gets catalogued files back from their media. Selects entries
// exactly as kxfind does (catalog/find_selection.h and the scans beside
// it), picks per full path the newest version and of it the copy
// catalogued last (plan.h), finds each medium by its label in the drives
// or on the tape, asking for it to be mounted where none holds it
// (media.h), and writes each file under --to through
// platform/confined_files.h: never outside that directory, to a
// temporary name first, its size checked against the index's.
//
// Standard output gets one line per file ("restored PATH (N bytes from
// LABEL)", "skipped PATH: why") and a summary; --print instead prints the
// standard commands that would restore the selection. Prompts, notes and
// the progress line (when stderr is a terminal) go to standard error.
#ifndef KXP_KXRESTORE_KXRESTORE_H_
#define KXP_KXRESTORE_KXRESTORE_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kxp::kxrestore {

inline constexpr int kExitRestored = 0;
inline constexpr int kExitNotAll = 1;
inline constexpr int kExitUsage = 2;

// Runs kxrestore with `args` (without the program name); answers to the
// mount prompts are read from `in`. Returns the exit code.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace kxp::kxrestore

#endif  // KXP_KXRESTORE_KXRESTORE_H_
