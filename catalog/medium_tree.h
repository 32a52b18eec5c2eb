// The directories of each medium of a catalog with their files and bytes,
// own and with everything below them (kxlist --tree, kxbrowse's tree).
//
// A file is placed by its full path where the index of full names has a
// current row of its record (catalog/index_rows.h: the exact size), else
// by its record alone: the directory the record keeps (its last one, 8.3)
// under the medium's root, and the record's size. A tape's volume entries
// (VOL__001.TAP, ...) are the tape's own records, not files, and are left
// out.
//
// A row stands in for one record of its medium in the directory the row
// names (its record's DirName); the records of a directory that rows do
// not stand in for are placed by their own fields.
//
// Memory: one pass over the DTA file keeps, per medium, its directories
// (and the records' directories of a medium with rows): nothing per file.
// The rows are read medium by medium, and each medium's tree is handed out
// and dropped before the next one is made.
#ifndef KXP_CATALOG_MEDIUM_TREE_H_
#define KXP_CATALOG_MEDIUM_TREE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::medium_tree {

struct Directory {
  // "/" for the medium's root, else "/a/b": the medium's bytes for a path
  // from the index (no NUL), UTF-8 of the record's code page 437 name.
  std::string path;
  int depth = 0;       // 0 for the root
  uint64_t files = 0;  // its own files
  uint64_t bytes = 0;
  uint64_t total_files = 0;  // with every directory below it
  uint64_t total_bytes = 0;
};

struct MediumTree {
  std::string label;     // the records' label (code page 437, trailing blanks cut)
  bool indexed = false;  // its rows are current: sizes exact, paths whole
  // Depth first, the root first, each directory's children by name (bytes
  // compared, "/" before every other character).
  std::vector<Directory> directories;
  uint64_t files() const { return directories.empty() ? 0 : directories[0].total_files; }
  uint64_t bytes() const { return directories.empty() ? 0 : directories[0].total_bytes; }
};

// Calls `medium` with the tree of each medium of the catalog whose DTA
// file is `dta_path` for which `wanted(label)` holds (label as in
// MediumTree: the SUM record's spelling, else the first record's; null
// `wanted`: every medium), in label order of their
// identities (medium_label::LabelIdentity); a medium of the SUM file
// without records has a root of no files. False with *why when the DTA
// file cannot be opened or read to its end (what was handed out stays
// valid). An index that cannot be read (its warning through `warn`) leaves
// every medium to its records.
bool ForEachMediumTree(const std::string& dta_path,
                       const std::function<bool(std::string_view label)>& wanted,
                       const std::function<void(const MediumTree&)>& medium,
                       const std::function<void(const std::string&)>& warn, std::string* why);

}  // namespace kxp::medium_tree

#endif  // KXP_CATALOG_MEDIUM_TREE_H_
