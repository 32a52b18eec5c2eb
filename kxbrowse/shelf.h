// The catalogs kxbrowse shows, as they were when it opened them: each DTA
// file mapped (a writer replaces a catalog by rename, so the mapping keeps
// the files as opened), its SUM records read, its index of full names open
// for reading. The media are counted in one pass over the records; a
// medium's files, and the rows the index adds to them, are read when it is
// opened (LoadMedium), never the whole index at once.
#ifndef KXP_KXBROWSE_SHELF_H_
#define KXP_KXBROWSE_SHELF_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/find_keys.h"
#include "catalog/index_rows.h"
#include "catalog/medium_tree.h"
#include "catalog/records.h"
#include "platform/mapped_file.h"

namespace kxp::browse {

enum class MediumKind { kTape, kDiskette, kImage };
// "tape", "diskette", "image"
const char* KindName(MediumKind kind);

struct ShelfCatalog {
  std::string dta_path;  // as given, with the extension "DTA"
  std::optional<hostfs::MappedFile> dta;
  std::vector<SumRecord> sums;
  std::unique_ptr<catalog_index::IndexReader> index;
  index_rows::Stamps stamps;
  uint64_t records() const { return dta ? dta->bytes().size() / kDtaRecordSize : 0; }
  const uint8_t* record(uint64_t i) const { return dta->bytes().data() + i * kDtaRecordSize; }
};

// One label (by its identity) of one catalog.
struct ShelfMedium {
  size_t catalog = 0;
  std::string label;  // code page 437, trailing blanks cut
  find::LabelKey key;
  std::optional<SumRecord> sum;
  MediumKind kind = MediumKind::kDiskette;
  uint64_t files = 0;  // its records that are files (a tape's volume entries left out)
  uint64_t bytes = 0;  // their FileSize
  // The index spells the label so, and its rows were current when opened.
  std::optional<std::string> index_label;
};

using medium_tree::MediumFile;
using medium_tree::MediumFiles;
using medium_tree::ShortName;
using medium_tree::Tree;
using medium_tree::TreeDir;
using medium_tree::TreeFile;
using medium_tree::TreeLine;
using medium_tree::TreeOrder;

class Shelf {
 public:
  // Opens `names` (catalogs, with or without ".DTA"). False with *error
  // when a DTA file cannot be opened; index problems are *warnings.
  bool Open(const std::vector<std::string>& names, std::string* error,
            std::vector<std::string>* warnings);

  const std::vector<ShelfCatalog>& catalogs() const { return catalogs_; }
  const std::vector<ShelfMedium>& media() const { return media_; }

  // The files of media()[m] and their tree (medium_tree::FilesOf over the
  // mapping and the index as opened). An index that cannot be read leaves
  // the records alone and says why in *warning (may be null).
  MediumFiles LoadMedium(size_t m, std::string* warning) const;

  // The media (positions in media()) that hold a copy of the file of
  // `image`: a record with its FileName, DirName, FileSize and FileStamp,
  // each label identity once, over every catalog. With `name` (its row)
  // hashed, a medium with current rows holds a copy when one of its rows
  // is one (find::SameCopy, as kxfind counts copies); that reads those
  // media's rows. *warning (may be null) says why an index could not be read.
  std::vector<size_t> CopiesOf(const uint8_t* image, const index_rows::FullName* name = nullptr,
                               std::string* warning = nullptr) const;

  // The medium of `catalog` whose label identity is `key`.
  std::optional<size_t> MediumOf(size_t catalog, const find::LabelKey& key) const;

 private:
  std::vector<ShelfCatalog> catalogs_;
  std::vector<ShelfMedium> media_;
};

}  // namespace kxp::browse

#endif  // KXP_KXBROWSE_SHELF_H_
