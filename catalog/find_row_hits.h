// What the rows of the index of full names (catalog/catalog_index.h) add to
// the search of one catalog: which hits they make and keep (the pairing
// of rows with records is index_rows.h's). Before its DTA file is read: the media whose rows are
// current, and the rows of them that may be hits (NameScan) with the
// record names they pair with, so that the scan keeps records a row makes
// hits. After it: the hits on those media paired with their rows
// (index_rows.h), those that only a row could make hits dropped when none
// does, and the size and date bounds applied to the exact sizes and the
// times to the second (the records' own values where a hit has no row;
// Filter::SetExactLater). A missing index
// changes nothing; one that cannot be used is warned of once on stderr,
// and the records are used alone.
#ifndef KXP_CATALOG_FIND_ROW_HITS_H_
#define KXP_CATALOG_FIND_ROW_HITS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"
#include "catalog/index_rows.h"

namespace kxp::find {

class RowHits {
 public:
  // For `catalog` (its SUM records read); `scan`, `catalog` and `err` must
  // outlive this.
  RowHits(const NameScan& scan, const Catalog& catalog, std::ostream& err);

  // Whether the catalog has an index that can be read.
  bool usable() const { return reader_ != nullptr; }

  // Whether the DTA record image `rec` may be named by one of the rows
  // that may be hits (a quick test on its name, directory, size and date:
  // never false for one that is).
  bool MayHold(const uint8_t* rec) const {
    const uint8_t* name = rec + dta::kFileName;
    return name[0] != 0 && first_[name[1]] && HoldsName(rec);
  }

  // Pairs found.hits[first...] with their rows and keeps the hits that
  // pass (see above); the rows' full names go into found.names.
  void Settle(Found& found, size_t first, const Filter& filter);

 private:
  struct Row {
    std::string key;  // index_rows::RowKey
    index_rows::FullName name;
  };
  struct Current {
    std::string label;           // as the index spells it
    std::vector<uint32_t> seqs;  // of the rows that may be hits
    std::vector<Row> rows;       // those rows
  };

  bool HoldsName(const uint8_t* rec) const;
  void Fetch(Current& medium);
  // Warns (once) and goes on without the index.
  void Fail(const std::string& warning);
  // The rows of the hits `of` (indices into found.hits) on one medium, or
  // false when the index failed.
  bool Pair(const Found& found, Current& medium, const std::vector<uint32_t>& of,
            std::vector<const index_rows::FullName*>& names, index_rows::RowPairer& pairer);

  const NameScan& scan_;
  std::ostream& err_;
  std::unique_ptr<catalog_index::IndexReader> reader_;
  std::unordered_map<std::string, Current> media_;  // by medium_label::LabelIdentity
  std::array<bool, 256> first_{};                   // first bytes of the rows' names
  std::unordered_set<uint64_t> names_;              // hashes of the rows' record keys
};

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_ROW_HITS_H_
