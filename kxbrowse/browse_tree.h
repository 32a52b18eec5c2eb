// The directory tree of one medium as kxbrowse shows it: directories with
// the files and bytes under them (their subdirectories included), each
// directory's lines sorted by size or by name. Pure: built from paths the
// caller hands in, no files read.
#ifndef KXP_KXBROWSE_BROWSE_TREE_H_
#define KXP_KXBROWSE_BROWSE_TREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kxp::browse {

struct TreeDir {
  std::string name;  // the component as the medium stores it; "" for the root
  uint32_t parent = 0;
  std::vector<uint32_t> dirs;   // positions in Tree::dirs()
  std::vector<uint32_t> files;  // positions in Tree::files()
  uint64_t file_total = 0;      // files here and below
  uint64_t byte_total = 0;      // their bytes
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

}  // namespace kxp::browse

#endif  // KXP_KXBROWSE_BROWSE_TREE_H_
