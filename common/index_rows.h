// What the catalog companions (kxlist, kxfind) share of the index of full
// names (catalog_index.h): opening the index beside a catalog with its one
// warning, telling the media whose rows are current from the stale ones,
// and handing rows to the records they name. Records that agree in all key
// fields (FileName, DirName, ArchiveName, FileSize, FileStamp, on one
// medium) take their rows in order.
#ifndef KXP_COMMON_INDEX_ROWS_H_
#define KXP_COMMON_INDEX_ROWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/catalog_index.h"
#include "common/records.h"

namespace kxp::index_rows {

// The index beside the DTA file `dta_path`, open for reading. nullptr when
// there is none (silently) or when it cannot be used: then
// "<program>: index <path>: <reason>" is written on `err`.
std::unique_ptr<catalog_index::IndexReader> OpenBeside(std::string_view program,
                                                       const std::string& dta_path,
                                                       std::ostream& err);

// A label as the companions tell media apart: code page 437, trailing
// blanks cut, a..z upper case.
std::string LabelIdentity(std::string_view cp437);

// Each medium's CatalogStamp by LabelIdentity, from its SumRecord.
using Stamps = std::unordered_map<std::string, int32_t>;
// The stamps of the SUM file at `sum_path`; what can be read of a missing
// or damaged one (no message: the record listing says what is wrong).
Stamps ReadStamps(const std::string& sum_path);

// Calls `medium` for every medium of the index whose rows are current (its
// catalog_stamp is the one `stamps` holds for its label, and no catalogue
// of it is under way: IndexedMedium::replacing), with the label's
// identity; `medium.paths` is valid during the call only. False with
// *warning when the index cannot be read to its end.
bool ForEachCurrentMedium(catalog_index::IndexReader& reader, const Stamps& stamps,
                          const std::function<void(const catalog_index::IndexedMedium& medium,
                                                   const std::string& identity)>& fn,
                          std::string* warning, bool with_paths = true);

// The key a row shares with its record (RowNamesRecord's fields), without
// the label.
std::string RowKey(const catalog_index::FileRow& row);
std::string RecordKey(const DtaRecord& record);

// What a row adds to its record.
struct FullName {
  std::string path;  // the medium's bytes
  uint64_t size = 0;
  int64_t mtime = 0;
  std::optional<int> tape_file;
};
FullName FullNameOf(const catalog_index::FileRow& row);

// The rows of one medium, handed to its records in order.
class RowPairer {
 public:
  // The medium's rows in row order (or the few of them a caller wants).
  void Add(const catalog_index::FileRow& row);
  // The same with the row's RowKey already made.
  void Add(std::string key, FullName name);
  // The next row naming `record`, nullptr when none is left. The row stays
  // valid while the pairer lives; no row is added after the first Take.
  const FullName* Take(const DtaRecord& record);
  size_t size() const { return rows_.size(); }

 private:
  // A row by its key's two hashes (a catalog's rows may be millions: no
  // key is kept), in row order within one key.
  struct Slot {
    uint64_t hash = 0;
    uint32_t check = 0;
    uint32_t row = 0;
  };
  void Sort();
  std::vector<FullName> rows_;
  std::vector<Slot> slots_;
  // By the first slot of each key: how many of its rows are taken.
  std::vector<uint32_t> taken_;
  bool sorted_ = false;
};

// Every current row of a catalog, for a reader that goes through all its
// records once, in order.
class CatalogRows {
 public:
  // Loads the rows of every current medium; false with *warning when the
  // index cannot be read to its end (then no rows are kept).
  bool Load(catalog_index::IndexReader& reader, const Stamps& stamps, std::string* warning);
  // The row of the next record of this catalog (in DTA order) that is
  // `record`, or nullptr when its medium has no current rows or none names
  // it.
  const FullName* Take(const DtaRecord& record);
  // Whether any medium has current rows.
  bool empty() const { return media_.empty(); }

 private:
  std::unordered_map<std::string, RowPairer> media_;  // by LabelIdentity
};

}  // namespace kxp::index_rows

#endif  // KXP_COMMON_INDEX_ROWS_H_
