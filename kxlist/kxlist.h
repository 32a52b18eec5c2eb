// kxlist: shows what a catalog database holds, record by record, as an
// aligned table, CSV or JSON lines, with decoded timestamps and strings
// converted from code page 437 to UTF-8; with --tree each medium's
// directories with their files and bytes (catalog/medium_tree.h).
#ifndef KXP_KXLIST_KXLIST_H_
#define KXP_KXLIST_KXLIST_H_

#include <ostream>
#include <string>
#include <vector>

namespace kxp::kxlist {

enum class Format { kTable, kCsv, kJson };

struct Options {
  Format format = Format::kTable;
  bool sum = false;    // the SUM file instead of the DTA file
  bool check = false;  // whether DTA, SUM and KXI agree, instead of a listing
  bool tree = false;   // each medium's directories, instead of the records
  // `sha256sum -c` lines of every hashed row instead of a listing.
  bool sha256sums = false;
  // --label masks of --tree and --sha256sums (code page 437, folded).
  std::vector<std::string> labels;
  bool help = false;
  std::string database;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;  // missing file, unreadable or partial record
inline constexpr int kExitUsage = 2;

// Runs kxlist with `args` (without the program name); returns the exit code.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kxp::kxlist

#endif  // KXP_KXLIST_KXLIST_H_
