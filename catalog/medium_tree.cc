/*
 * Builds directory trees of catalogued media, either as counts for every wanted medium or with the
 * single files of one. ForEachMediumTree collects the media, marks those with current index rows,
 * groups the DTA records by directory and then lets rows take the place of records. FilesOf works
 * on one medium and pairs rows with individual records instead. Both fill a Tree, whose subtree
 * totals hold only once Finish has run.
 */
#include "catalog/medium_tree.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "catalog/catalog_index.h"
#include "catalog/index_rows.h"
#include "catalog/medium_label.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/cp437.h"
#include "platform/hostfs.h"

namespace kxp::medium_tree {
namespace {

// The records of one DirName of a medium, less those its rows have placed.
struct Bucket {
  uint64_t files = 0, bytes = 0;
};

struct Medium {
  std::string label;
  bool wanted = false;
  bool indexed = false;
  std::string index_label;  // the index's spelling of its rows
  Tree tree;                // counts only: no files kept
  // By the records' DirName (code page 437, trailing blanks cut), as a row
  // names its record's.
  std::unordered_map<std::string, Bucket> buckets;
};

// Records in the directory a record keeps ("\\" is the root itself).
void AddRecords(Tree& tree, std::string_view dir_name, uint64_t files, uint64_t bytes) {
  const std::string dir = Cp437ToUtf8(TrimBlanksRight(dir_name));
  // The parts are views into `dir`, which has to live until AddFiles has copied the names.
  tree.AddFiles(SplitDirName(dir), files, bytes);
}

std::string Label(std::string_view field) { return std::string(TrimBlanksRight(field)); }

// Sizes of zero or less count as 0; a negative one cast to unsigned would swamp the totals.
uint64_t RecordBytes(int32_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

// Compares with a..z folded to upper case, a prefix before the longer name. Names that differ only
// in case are settled by their bytes, "README" before "readme", so that the order is always
// definite.
bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Empty parts and "." are dropped: "/A//./B" split at '/' gives A and B. The parts are views into
// `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(part);
    at = end + 1;
  }
  return out;
}

// The rows of `m` placed, each in place of a record of its directory; the
// records left over by their own fields.
void PlaceRows(catalog_index::IndexReader* reader, Medium& m,
               const std::function<void(const std::string&)>& warn) {
  if (reader && m.indexed) {
    std::string warning;
    const bool read = reader->ForEachRow(
        m.index_label, 0,
        [&](const catalog_index::FileRow& row) {
          auto it = m.buckets.find(std::string(TrimBlanksRight(row.dir_name)));
          // A row no record names is no file of the catalog.
          if (it == m.buckets.end() || it->second.files == 0) return true;
          // The row takes one record out of the bucket and enters the tree with its own path and
          // size. From 3 files and 900 bytes, a row with record_size 400 and size 5000 leaves 2
          // files and 500 bytes, and adds 5000 to the tree. The min keeps the unsigned count from
          // wrapping below zero.
          --it->second.files;
          it->second.bytes -= std::min(it->second.bytes, RecordBytes(row.record_size));
          m.tree.AddFiles(SplitRowPath(row.path).dirs, 1, row.size);
          return true;
        },
        &warning);
    // Rows placed before a failed read stay placed. Their records have already left the buckets,
    // so the loop below still counts each record once.
    if (!read) warn(warning);
  }
  for (auto& [dir, left] : m.buckets) {
    if (left.files > 0) AddRecords(m.tree, dir, left.files, left.bytes);
  }
  m.buckets = {};
}

// Depth first, each directory's children by name (bytes compared: a
// name's prefix first).
void Walk(const Tree& tree, uint32_t at, const std::string& path, int depth,
          std::vector<Directory>& out) {
  const TreeDir& d = tree.dirs()[at];
  Directory dir;
  dir.path = path.empty() ? "/" : path;
  dir.depth = depth;
  dir.files = d.own_files;
  dir.bytes = d.own_bytes;
  dir.total_files = d.file_total;
  dir.total_bytes = d.byte_total;
  out.push_back(std::move(dir));
  std::vector<uint32_t> children = d.dirs;
  std::sort(children.begin(), children.end(),
            [&](uint32_t x, uint32_t y) { return tree.dirs()[x].name < tree.dirs()[y].name; });
  // The root passes on an empty path, not the "/" it is listed under, so its children become "/A"
  // and not "//A".
  for (uint32_t c : children) Walk(tree, c, path + "/" + tree.dirs()[c].name, depth + 1, out);
}

MediumTree Counted(Medium& m) {
  // Walk copies the subtree totals, so they have to be summed first.
  m.tree.Finish();
  MediumTree tree;
  tree.label = m.label;
  tree.indexed = m.indexed;
  tree.directories.reserve(m.tree.dirs().size());
  Walk(m.tree, Tree::kRoot, "", 0, tree.directories);
  return tree;
}

}  // namespace

// Media are handed out in the order of their identities, and only after the whole DTA file has
// been read, so a failure there returns false without a single call of `medium`. Trouble with the
// index only costs detail: it goes to `warn` and the records are counted by their own fields.
bool ForEachMediumTree(const std::string& dta_path,
                       const std::function<bool(std::string_view label)>& wanted,
                       const std::function<void(const MediumTree&)>& medium,
                       const std::function<void(const std::string&)>& warn, std::string* why) {
  std::map<std::string, Medium> media;  // by identity
  // Finds or adds the medium of a label. `wanted` is asked once per identity, with the first
  // spelling met, and the answer is kept; nullptr tells the caller to skip the medium.
  auto of = [&](std::string_view label) -> Medium* {
    auto [it, fresh] = media.try_emplace(medium_label::LabelIdentity(label));
    if (fresh) {
      it->second.label = Label(label);
      it->second.wanted = !wanted || wanted(it->second.label);
    }
    return it->second.wanted ? &it->second : nullptr;
  };

  // The SUM file: the media without records too, and the stamps that make
  // rows current. A missing or damaged one leaves them out.
  index_rows::Stamps stamps;
  const std::string sum_path = WithExtension(dta_path, "SUM");
  if (std::optional<RecordReader> sums = RecordReader::Open(sum_path, kSumRecordSize)) {
    SumRecord rec;
    while (const uint8_t* image = sums->Next()) {
      DecodeSum(image, rec);
      index_rows::AddStamp(stamps, rec);
      // Called only to enter the medium in the map; the result is not needed here.
      of(rec.VolumeLabel.view());
    }
  }

  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(catalog_index::IndexPathFor(dta_path), &warning);
  if (!reader && !warning.empty()) warn(warning);
  if (reader) {
    const bool read = index_rows::ForEachCurrentMedium(
        *reader, stamps,
        [&](const catalog_index::IndexedMedium& im, const std::string& identity) {
          auto it = media.find(identity);
          // The first indexed label of an identity is kept; a later spelling would replace the
          // label whose rows are to be read.
          if (it == media.end() || !it->second.wanted || it->second.indexed) return;
          it->second.indexed = true;
          it->second.index_label = im.label;
        },
        &warning, /*with_paths=*/false);
    if (!read) {
      warn(warning);
      // A read that failed midway may have marked some media already. All marks are cleared, so
      // that every tree is counted from records alone.
      for (auto& [identity, m] : media) m.indexed = false;
      reader.reset();
    }
  }

  std::optional<RecordReader> dta = RecordReader::Open(dta_path, kDtaRecordSize);
  if (!dta) {
    *why = hostfs::FileExists(dta_path) ? "cannot open " + dta_path
                                        : dta_path + ": no such database file";
    return false;
  }
  while (const uint8_t* image = dta->Next()) {
    // A volume entry would otherwise be counted as a file.
    if (IsVolumeEntryImage(image)) continue;
    Medium* m = of(FieldText(image + dta::kVolumeLabel, dta::kVolumeLabelMax));
    if (!m) continue;
    const std::string_view dir = FieldText(image + dta::kDirName, dta::kDirNameMax);
    const uint64_t bytes = RecordBytes(LoadI32(image + dta::kFileSize));
    // By DirName first: a directory is split once, not per record.
    Bucket& b = m->buckets[std::string(TrimBlanksRight(dir))];
    ++b.files;
    b.bytes += bytes;
  }
  // Next() ends the loop on an error as it does at the end of the file; only error() tells them
  // apart.
  if (dta->error()) {
    *why = "cannot read " + dta_path + ": " + dta->ErrorText();
    return false;
  }
  for (auto& [identity, m] : media) {
    if (!m.wanted) continue;
    PlaceRows(reader.get(), m, warn);
    medium(Counted(m));
    // Releases the tree and label of a medium already reported, so memory does not have to hold
    // every finished tree.
    m = Medium{};
  }
  return true;
}

// The root goes in first, so every directory added later has a higher index than its parent, which
// Finish relies on.
Tree::Tree() { dirs_.push_back(TreeDir{}); }

// Finds or adds a directory by its parent's index and its name, so "3/DOCS" and "7/DOCS" are two
// directories. The new index is the size of dirs_ before the push, which is where the entry then
// lands.
uint32_t Tree::Child(uint32_t parent, std::string_view name) {
  std::string key = std::to_string(parent);
  key.push_back('/');
  key.append(name);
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

// Adds one file, creating the directories on its way. `entry` is the caller's own number for the
// file; FilesOf passes the position in its file list.
void Tree::Add(const std::vector<std::string_view>& dirs, std::string_view name, uint64_t size,
               uint32_t entry) {
  uint32_t dir = kRoot;
  for (std::string_view d : dirs)
    if (!d.empty()) dir = Child(dir, d);
  dirs_[dir].files.push_back(static_cast<uint32_t>(files_.size()));
  dirs_[dir].own_files += 1;
  dirs_[dir].own_bytes += size;
  files_.push_back(TreeFile{std::string(name), size, dir, entry});
}

// Adds to the counts only: files entered this way have no TreeFile, and Lines does not list them.
void Tree::AddFiles(const std::vector<std::string_view>& dirs, uint64_t files, uint64_t bytes) {
  uint32_t dir = kRoot;
  for (std::string_view d : dirs)
    if (!d.empty()) dir = Child(dir, d);
  dirs_[dir].own_files += files;
  dirs_[dir].own_bytes += bytes;
}

void Tree::Finish() {
  // Totals restart from the directory's own counts, so a second call does not add them twice.
  for (TreeDir& d : dirs_) {
    d.file_total = d.own_files;
    d.byte_total = d.own_bytes;
  }
  // A child always comes after its parent: adding from the back carries
  // every subtree's totals up.
  for (size_t i = dirs_.size(); i-- > 1;) {
    dirs_[dirs_[i].parent].file_total += dirs_[i].file_total;
    dirs_[dirs_[i].parent].byte_total += dirs_[i].byte_total;
  }
}

// Lists one directory, subdirectories before files. Copies of the index lists are sorted, so the
// tree keeps its order and a line's index stays valid in the tree.
std::vector<TreeLine> Tree::Lines(uint32_t dir, TreeOrder order) const {
  const TreeDir& d = dirs_[dir];
  std::vector<uint32_t> subdirs = d.dirs, files = d.files;
  if (order == TreeOrder::kSize) {
    // Directories rank by the bytes of their whole subtree, largest first, which needs Finish;
    // equal sizes go by name.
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
  for (uint32_t d = dir; d != kRoot; d = dirs_[d].parent) chain.push_back(d);
  std::string path;
  // The chain was gathered from the directory upwards, so it is written from its end: DOCS under A
  // gives "/A/DOCS" with '/' as separator. The root has an empty chain and gives the separator
  // alone.
  for (size_t i = chain.size(); i-- > 0;) {
    path.push_back(sep);
    path += dirs_[chain[i]].name;
  }
  if (path.empty()) path.push_back(sep);
  return path;
}

// The last part is the file's name, the rest its directories, which are views into `path`. A path
// without parts gives an empty name, and FilesOf then falls back on the record's fields.
SplitPath SplitRowPath(std::string_view path) {
  std::vector<std::string_view> parts = Split(path, '/');
  SplitPath out;
  if (parts.empty()) return out;
  out.name = parts.back();
  parts.pop_back();
  out.dirs = std::move(parts);
  return out;
}

std::vector<std::string_view> SplitDirName(std::string_view dir_name) {
  // A drive is no directory of the tree: "C:\DOCS\A" gives DOCS and A.
  if (dir_name.size() >= 2 && dir_name[1] == ':') dir_name.remove_prefix(2);
  return Split(dir_name, '\\');
}

// Drops every blank, inside the name as well as at its end: "AB  .C" becomes "AB.C".
std::string ShortName(const uint8_t* image) {
  std::string_view stored = FieldText(image + dta::kFileName, dta::kFileNameMax);
  std::string name;
  for (char c : stored)
    if (c != ' ') name.push_back(c);
  return name;
}

// Each file of the result points to its record inside `dta`, so those bytes must outlive the
// result.
MediumFiles FilesOf(std::span<const uint8_t> dta, const find::LabelKey& key,
                    catalog_index::IndexReader* index, const index_rows::Stamps& stamps,
                    const std::optional<std::string>& index_label, std::string* warning) {
  MediumFiles out;
  // The division leaves out an incomplete record at the end.
  const size_t n = dta.size() / kDtaRecordSize;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = dta.data() + i * kDtaRecordSize;
    if (IsVolumeEntryImage(rec)) continue;
    if (!(find::MakeLabelKey(rec + dta::kVolumeLabel) == key)) continue;
    out.files.push_back(MediumFile{rec, std::nullopt});
  }
  if (index_label && index) {
    bool current = false;
    index_rows::ForEachCurrentMedium(
        *index, stamps,
        [&](const catalog_index::IndexedMedium& im, const std::string&) {
          if (im.label == *index_label) current = true;
        },
        warning, /*with_paths=*/false);
    if (current) {
      index_rows::RowPairer pairer;
      // Names are taken only when all rows were read; after a failed read every file keeps its
      // record's own name.
      if (index->ForEachRow(
              *index_label, 0,
              [&](const catalog_index::FileRow& row) {
                pairer.Add(row);
                return true;
              },
              warning)) {
        out.indexed = true;
        for (MediumFile& f : out.files) {
          DtaRecord rec;
          DecodeDta(f.image, rec);
          if (const index_rows::FullName* name = pairer.Take(rec)) f.name = *name;
        }
      }
    }
  }
  for (size_t i = 0; i < out.files.size(); ++i) {
    const MediumFile& f = out.files[i];
    if (f.name) {
      const SplitPath p = SplitRowPath(f.name->path);
      if (!p.name.empty()) {
        // The entry is the file's position in out.files, so that list must not be reordered once
        // the tree is built.
        out.tree.Add(p.dirs, p.name, f.name->size, static_cast<uint32_t>(i));
        continue;
      }
    }
    out.tree.Add(SplitDirName(FieldText(f.image + dta::kDirName, dta::kDirNameMax)),
                 ShortName(f.image), RecordBytes(LoadI32(f.image + dta::kFileSize)),
                 static_cast<uint32_t>(i));
  }
  out.tree.Finish();
  return out;
}

}  // namespace kxp::medium_tree
