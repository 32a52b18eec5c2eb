// Where the rows of the index of full names (catalog_index.h) meet the
// records they name, for every reader of the index: opening the index
// beside a catalog with its one warning, telling the media whose rows are
// current from the stale ones, the key a row shares with its record, and
// handing rows to their records. Records that agree in all key fields
// (FileName, DirName, ArchiveName, FileSize, FileStamp, on one medium) take
// their rows in order. Three readers pair: kxlist every record in turn
// (CatalogRows), KXE a few chosen records, never by guess (RowLookup), and
// the search kxfind and kxrestore share the hits of a catalog
// (find_row_hits.h, which decides which hits the rows make or keep).
#ifndef KXP_CATALOG_INDEX_ROWS_H_
#define KXP_CATALOG_INDEX_ROWS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"

namespace kxp::index_rows {

// The index beside the DTA file `dta_path`, open for reading. nullptr when
// there is none (silently) or when it cannot be used: then
// "<program>: index <path>: <reason>" is written on `err`.
std::unique_ptr<catalog_index::IndexReader> OpenBeside(std::string_view program,
                                                       const std::string& dta_path,
                                                       std::ostream& err);

// Each medium's CatalogStamp by its label's identity
// (medium_label::LabelIdentity), from its SumRecord.
using Stamps = std::unordered_map<std::string, int32_t>;
// Adds the stamp of the medium `sum` describes.
void AddStamp(Stamps& stamps, const SumRecord& sum);
// The stamps of the SUM file at `sum_path`; what can be read of a missing
// or damaged one (no message: the reader of the SUM file says what is
// wrong).
Stamps ReadStamps(const std::string& sum_path);

// Calls `medium` for every medium of the index whose rows are current (its
// catalog_stamp is the one `stamps` holds for its label, and no catalogue
// of it is under way: IndexedMedium::replacing), with the label's identity
// (medium_label::LabelIdentity of the index's label); `medium.paths` is
// valid during the call only. False with *warning when the index cannot be
// read to its end.
bool ForEachCurrentMedium(catalog_index::IndexReader& reader, const Stamps& stamps,
                          const std::function<void(const catalog_index::IndexedMedium& medium,
                                                   const std::string& identity)>& fn,
                          std::string* warning, catalog_index::MediumText text);
inline bool ForEachCurrentMedium(
    catalog_index::IndexReader& reader, const Stamps& stamps,
    const std::function<void(const catalog_index::IndexedMedium& medium,
                             const std::string& identity)>& fn,
    std::string* warning, bool with_paths = true) {
  return ForEachCurrentMedium(
      reader, stamps, fn, warning,
      with_paths ? catalog_index::MediumText::kPaths : catalog_index::MediumText::kNone);
}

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
  std::optional<std::string> sha256 = std::nullopt;  // 32 raw bytes, when hashed
};
FullName FullNameOf(const catalog_index::FileRow& row);

// Calls `fn` with every row of the medium the index spells `label` (as
// IndexedMedium gives it), in row order, with the row's RowKey. False with
// *warning when the index cannot be read to its end.
bool ForEachKeyedRow(
    catalog_index::IndexReader& reader, const std::string& label,
    const std::function<void(std::string key, const catalog_index::FileRow& row)>& fn,
    std::string* warning);

// The rows of one medium, handed to its records in order.
class RowPairer {
 public:
  // The medium's rows in row order (or the few of them a caller wants).
  void Add(const catalog_index::FileRow& row);
  // The same with the row's RowKey already made.
  void Add(std::string key, FullName name);
  // A row's key alone: the row is numbered (from 0, in the order added),
  // its full name left to the caller (TakeRow).
  void AddKey(std::string_view key);
  // The next row naming `record`, nullptr when none is left. The row stays
  // valid while the pairer lives; no row is added after the first Take.
  const FullName* Take(const DtaRecord& record);
  // The same as the row's number; for rows added by AddKey.
  std::optional<uint32_t> TakeRow(const DtaRecord& record);
  size_t size() const { return slots_.size(); }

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
// records once, in order. Only each row's key is held (some 20 bytes a
// row); a record's row is read from the index when the record is taken.
class CatalogRows {
 public:
  // Reads the keys of every current medium's rows and holds `reader`'s
  // view of the index (IndexReader::HoldSnapshot) for the rows taken
  // later; false with *warning when the index cannot be read to its end
  // (then no rows are kept). `reader` must outlive the rows.
  bool Load(catalog_index::IndexReader& reader, const Stamps& stamps, std::string* warning);
  // The row of the next record of this catalog (in DTA order) that is
  // `record`, or nullptr when its medium has no current rows or none names
  // it. Valid until the next call. When the index cannot be read, *warning
  // (may be null) says why, once, and no record has a row from then on.
  const FullName* Take(const DtaRecord& record, std::string* warning = nullptr);
  // The same for the next `count` records of this catalog, the DTA record
  // images at `images`: names[i] the row of the i-th (valid until the next
  // call). Their rows are read from the index in the order they lie in it,
  // which keeps a catalog in another order from reading all over the file.
  void TakeBlock(const uint8_t* images, size_t count, std::vector<const FullName*>& names,
                 std::string* warning = nullptr);
  // Whether any medium has current rows.
  bool empty() const { return media_.empty(); }

 private:
  struct Medium {
    std::string label;  // as the index spells it
    RowPairer keys;
  };
  catalog_index::IndexReader* reader_ = nullptr;
  std::unordered_map<std::string, Medium> media_;  // by medium_label::LabelIdentity
  FullName taken_;
  std::vector<FullName> block_;
};

// The current rows of a catalog looked up record by record, for a reader
// that needs the rows of a few of its records and must not guess (KXE
// deletes by them): a medium's rows are read when a record of it is first
// looked up, and a record that several rows name (records that agree in all
// key fields) is told as such instead of being paired by order.
class RowLookup {
 public:
  // `reader` may be nullptr (no index: no record has rows).
  RowLookup(std::unique_ptr<catalog_index::IndexReader> reader, Stamps stamps);
  ~RowLookup();
  RowLookup(const RowLookup&) = delete;
  RowLookup& operator=(const RowLookup&) = delete;

  struct Found {
    size_t rows = 0;  // current rows naming the record: 0, 1 or more
    FullName name;    // the row, when exactly one names it
  };
  // The current rows naming `record`. When the index cannot be read, *warning
  // says why (once), and from then on no record has rows.
  Found Find(const DtaRecord& record, std::string* warning);

 private:
  struct Medium;
  bool Media(std::string* warning);
  std::unique_ptr<catalog_index::IndexReader> reader_;
  Stamps stamps_;
  bool media_read_ = false;
  // The index's label of each current medium, by LabelIdentity.
  std::unordered_map<std::string, std::string> labels_;
  std::unordered_map<std::string, std::unique_ptr<Medium>> loaded_;
};

}  // namespace kxp::index_rows

#endif  // KXP_CATALOG_INDEX_ROWS_H_
