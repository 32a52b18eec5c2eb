// kxfind: answers "where is it?" from catalog databases. Finds the DTA
// entries whose file name matches DOS masks (the masks of KXE's selection,
// through the same MaskMatch), filtered by directory, label, date and size,
// and shows them grouped by medium, as the list of media to fetch, or as
// the files found on fewer than N media. Several catalogs are searched as
// one. Output is UTF-8 (catalog strings are code page 437): a table, CSV
// or JSON lines.
//
// Each catalog's DTA file is read once, in blocks; a record whose name
// cannot match is dropped on its first name byte, without decoding it.
// (--copies-below reads a lone catalog again when it is out of name order.)
//
// With an index of full names beside a catalog (catalog/catalog_index.h),
// each current medium's paths are searched first, in one value per medium,
// for the rows that may be hits; the DTA scan then also keeps the records
// those rows name, and after it the hits are paired with their rows.
//
// The parts: command_line.h (the command line) and printer.h (the three
// ways of showing what was found) are kxfind's own; the selection it shares
// with kxrestore lies in catalog/: find_selection.h (its options),
// find_filter.h (which records are kept), find_scan.h (reading a catalog,
// with find_label_table.h and, for --copies-below, find_copy_counter.h),
// find_name_scan.h and path_glob.h (the search of an index's paths),
// find_row_hits.h (what the index adds to a catalog's hits), find_found.h
// (what was found, its images in find_arena.h, its tables keyed by
// find_keys.h).
#ifndef KXP_KXFIND_KXFIND_H_
#define KXP_KXFIND_KXFIND_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::kxfind {

// The name the messages begin with.
inline constexpr std::string_view kProgram = "kxfind";

inline constexpr int kExitFound = 0;
inline constexpr int kExitNothing = 1;
// A usage error, a catalog that is missing or cannot be read to its end,
// or output that cannot be written.
inline constexpr int kExitTrouble = 2;

// Runs kxfind with `args` (without the program name); returns the exit code.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kxp::kxfind

#endif  // KXP_KXFIND_KXFIND_H_
