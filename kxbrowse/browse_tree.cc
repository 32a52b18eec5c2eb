/*
 * Builds a directory tree from split paths and lists its directories in order. Nodes live in two
 * flat vectors and refer to each other by position, with the root at 0; positions stay valid
 * because nothing is removed. Add is called for each file, then Finish computes the totals, and
 * only then do Lines by size and the directory totals mean anything. The path splitters return
 * views into the caller's text, which must outlive them; Add copies the names it stores.
 */
#include "kxbrowse/browse_tree.h"

#include <algorithm>

namespace kxp::browse {
namespace {

// Compares with ASCII letters folded to upper case; a name that is the start of another comes
// first.
bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names equal but for case fall back to raw bytes, so "DOS" comes before "dos" and the order
  // never depends on insertion.
  return a < b;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  // The <= lets an empty text make one harmless pass; after the last part `at` is size + 1, which
  // ends the loop.
  while (at <= text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(part);
    at = end + 1;
  }
  return out;
}

}  // namespace

Tree::Tree() { dirs_.push_back(TreeDir{}); }

uint32_t Tree::Child(uint32_t parent, std::string_view name) {
  // The parent's number ends at the first '/', so keys such as "0/a" and "1/a" stay apart whatever
  // the name holds.
  std::string key = std::to_string(parent);
  key.push_back('/');
  key.append(name);
  // The size before the push is the position the new directory will get; for a known one
  // try_emplace leaves the stored position alone.
  auto [it, added] = by_key_.try_emplace(std::move(key), static_cast<uint32_t>(dirs_.size()));
  if (added) {
    TreeDir d;
    d.name = std::string(name);
    d.parent = parent;
    dirs_.push_back(std::move(d));
    dirs_[parent].dirs.push_back(it->second);
  }
  return it->second;
}

void Tree::Add(const std::vector<std::string_view>& dirs, std::string_view name, uint64_t size,
               uint32_t entry) {
  uint32_t dir = kRoot;
  for (std::string_view d : dirs)
    if (!d.empty()) dir = Child(dir, d);
  dirs_[dir].files.push_back(static_cast<uint32_t>(files_.size()));
  files_.push_back(TreeFile{std::string(name), size, dir, entry});
}

void Tree::Finish() {
  // Starting from zero lets Finish run again after further Adds without counting twice.
  for (TreeDir& d : dirs_) d.file_total = d.byte_total = 0;
  for (const TreeFile& f : files_) {
    dirs_[f.dir].file_total += 1;
    dirs_[f.dir].byte_total += f.size;
  }
  // A child always comes after its parent: adding from the back carries
  // every subtree's totals up.
  for (size_t i = dirs_.size(); i-- > 1;) {
    dirs_[dirs_[i].parent].file_total += dirs_[i].file_total;
    dirs_[dirs_[i].parent].byte_total += dirs_[i].byte_total;
  }
}

std::vector<TreeLine> Tree::Lines(uint32_t dir, TreeOrder order) const {
  const TreeDir& d = dirs_[dir];
  std::vector<uint32_t> subdirs = d.dirs, files = d.files;
  // Sorts copies of the position lists, so the tree keeps its insertion order.
  if (order == TreeOrder::kSize) {
    std::stable_sort(subdirs.begin(), subdirs.end(), [&](uint32_t a, uint32_t b) {
      if (dirs_[a].byte_total != dirs_[b].byte_total)
        return dirs_[a].byte_total > dirs_[b].byte_total;
      return NameLess(dirs_[a].name, dirs_[b].name);
    });
    std::stable_sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) {
      if (files_[a].size != files_[b].size) return files_[a].size > files_[b].size;
      return NameLess(files_[a].name, files_[b].name);
    });
  } else {
    std::stable_sort(subdirs.begin(), subdirs.end(), [&](uint32_t a, uint32_t b) {
      return NameLess(dirs_[a].name, dirs_[b].name);
    });
    std::stable_sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) {
      return NameLess(files_[a].name, files_[b].name);
    });
  }
  std::vector<TreeLine> lines;
  lines.reserve(subdirs.size() + files.size());
  for (uint32_t i : subdirs) lines.push_back({true, i});
  for (uint32_t i : files) lines.push_back({false, i});
  return lines;
}

std::string Tree::PathOf(uint32_t dir, char sep) const {
  std::vector<uint32_t> chain;
  // Walks up to the root, so the chain is deepest first and is read backwards below.
  for (uint32_t d = dir; d != kRoot; d = dirs_[d].parent) chain.push_back(d);
  std::string path;
  for (size_t i = chain.size(); i-- > 0;) {
    path.push_back(sep);
    path += dirs_[chain[i]].name;
  }
  if (path.empty()) path.push_back(sep);
  return path;
}

SplitPath SplitRowPath(std::string_view path) {
  std::vector<std::string_view> parts = Split(path, '/');
  SplitPath out;
  if (parts.empty()) return out;
  // The last part is the name even when the path ends in '/': "x/y/" gives directory x and name y.
  out.name = parts.back();
  parts.pop_back();
  out.dirs = std::move(parts);
  return out;
}

std::vector<std::string_view> SplitDirName(std::string_view dir_name) {
  if (dir_name.size() >= 2 && dir_name[1] == ':') dir_name.remove_prefix(2);
  return Split(dir_name, '\\');
}

}  // namespace kxp::browse
