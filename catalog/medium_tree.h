// The directories of each medium of a catalog with their files and bytes,
// own and with everything below them: the one model of a medium's tree,
// kxlist --tree's (ForEachMediumTree: counts only, read by the catalog's
// path) and kxbrowse's (FilesOf: the files kept, read from a catalog as
// the caller opened it).
//
// A file is placed by its full path where the index of full names has a
// current row of its record (catalog/index_rows.h: the exact size), else
// by its record alone: the directory the record keeps (its last one, 8.3)
// under the medium's root, and the record's size. Both forms split a path
// alike (SplitRowPath, SplitDirName), so that they show one tree. A tape's volume entries
// (VOL__001.TAP, ...) are the tape's own records, not files, and are left
// out.
//
// A row stands in for one record of its medium in the directory the row
// names (its record's DirName); the records of a directory that rows do
// not stand in for are placed by their own fields.
//
// Memory: one pass over the DTA file keeps, per medium, its records'
// directories (DirName) with their counts: nothing per file.
// The rows are read medium by medium, and each medium's tree is handed out
// and dropped before the next one is made.
#ifndef KXP_CATALOG_MEDIUM_TREE_H_
#define KXP_CATALOG_MEDIUM_TREE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/find_keys.h"
#include "catalog/index_rows.h"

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

// A medium's tree: directories with the files and bytes in and under them
// (their subdirectories included), with its files where they are added one
// by one (kxbrowse's), each directory's lines sorted by size or by name.
// Built from paths the caller hands in.
struct TreeDir {
  std::string name;  // the component as the medium stores it; "" for the root
  uint32_t parent = 0;
  std::vector<uint32_t> dirs;   // positions in Tree::dirs()
  std::vector<uint32_t> files;  // positions in Tree::files(), when kept
  uint64_t own_files = 0;       // files here
  uint64_t own_bytes = 0;
  uint64_t file_total = 0;  // files here and below
  uint64_t byte_total = 0;  // their bytes
};

struct TreeFile {
  std::string name;
  uint64_t size = 0;
  uint32_t dir = 0;
  uint32_t entry = 0;  // the caller's number of the file
};

enum class TreeOrder { kSize, kName };

// One line of a directory's listing: a subdirectory or a file.
struct TreeLine {
  bool is_dir = false;
  uint32_t index = 0;  // into dirs() or files()
};

class Tree {
 public:
  static constexpr uint32_t kRoot = 0;
  Tree();

  // Adds a file under the directories `dirs` (from the root down); empty
  // components are skipped. Totals are right once Finish() has run.
  void Add(const std::vector<std::string_view>& dirs, std::string_view name, uint64_t size,
           uint32_t entry);
  // Counts `files` files of `bytes` under `dirs` without keeping them.
  void AddFiles(const std::vector<std::string_view>& dirs, uint64_t files, uint64_t bytes);
  void Finish();

  const std::vector<TreeDir>& dirs() const { return dirs_; }
  const std::vector<TreeFile>& files() const { return files_; }

  // `dir`'s subdirectories, then its files, each group in `order`: by size,
  // largest first, or by name (ASCII letters without regard to case).
  std::vector<TreeLine> Lines(uint32_t dir, TreeOrder order) const;
  // The directory's path from the root, components joined by `sep`, with a
  // leading `sep` ("/" for the root).
  std::string PathOf(uint32_t dir, char sep = '/') const;

 private:
  uint32_t Child(uint32_t parent, std::string_view name);

  std::vector<TreeDir> dirs_;
  std::vector<TreeFile> files_;
  std::unordered_map<std::string, uint32_t> by_key_;  // parent and name -> dir
};

// A full path as the index holds it, split: its directories and its name.
// A leading "/" or "./" and empty or "." components are dropped.
struct SplitPath {
  std::vector<std::string_view> dirs;
  std::string_view name;
};
SplitPath SplitRowPath(std::string_view path);
// A record's DirName ("\", "\DOS", "~UTIL") split at '\' (a drive prefix
// dropped).
std::vector<std::string_view> SplitDirName(std::string_view dir_name);

// A record's name as shown: the 8.3 form without its filling blanks.
std::string ShortName(const uint8_t* image);

// A file of a medium: its record (in the caller's bytes), and its row where
// it has one.
struct MediumFile {
  const uint8_t* image = nullptr;
  std::optional<index_rows::FullName> name;
};

struct MediumFiles {
  std::vector<MediumFile> files;
  Tree tree;  // TreeFile::entry is the position in `files`
  bool indexed = false;
};

// The files of the medium whose label identity is `key` among `dta` (whole
// DTA records, as the caller holds them, e.g. mapped: they must outlive
// the result) and their tree: by their rows' full paths and exact sizes
// where `index` has rows of the medium spelled `index_label` that are
// still current by `stamps`, else by DirName and FileName. The rows count
// only while they are those of the caller's SUM records: a catalogue since
// then wrote rows of records `dta` does not hold. An index that cannot be
// read leaves the records alone and says why in *warning.
// Memory: the medium's files, nothing of another medium.
MediumFiles FilesOf(std::span<const uint8_t> dta, const find::LabelKey& key,
                    catalog_index::IndexReader* index, const index_rows::Stamps& stamps,
                    const std::optional<std::string>& index_label, std::string* warning);

}  // namespace kxp::medium_tree

#endif  // KXP_CATALOG_MEDIUM_TREE_H_
