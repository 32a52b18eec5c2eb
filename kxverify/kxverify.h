// kxverify: reads each named medium of a catalog (found by its label where
// the drive settings say, or asked for) and compares every file with the
// index's row of it: there and intact (its size, time and, where the row
// has one, SHA-256), missing, changed (which of the three), unreadable
// (the system's reason), or new on the medium; not hashed rows are
// compared by size and time only. A summary per medium. Opens every medium
// read-only; with --hash-missing it adds the hashes it read to the rows
// that had none, under the database lock.
#ifndef KXP_KXVERIFY_KXVERIFY_H_
#define KXP_KXVERIFY_KXVERIFY_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kxp::kxverify {

inline constexpr int kExitIntact = 0;  // every catalogued file there and intact
inline constexpr int kExitNotIntact =
    1;  // a file missing, changed or unreadable, a medium not read
inline constexpr int kExitUsage = 2;

// The whole program; `in` answers the mount prompts, which go to `err`
// with the progress line (on a terminal).
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace kxp::kxverify

#endif  // KXP_KXVERIFY_KXVERIFY_H_
