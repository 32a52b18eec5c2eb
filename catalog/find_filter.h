// Which DTA records kxfind keeps: the masks on the name, --dir and --label
// masks, the date and size bounds. A record whose name cannot match is
// dropped on its first name byte, without decoding it. The filter also
// remembers which masks matched, for the notes on those that found nothing.
#ifndef KXP_CATALOG_FIND_FILTER_H_
#define KXP_CATALOG_FIND_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/find_selection.h"

namespace kxp::find {

class Filter {
 public:
  // `s` must outlive the filter.
  explicit Filter(const Selection& s);

  // Whether the record image `rec` (kDtaRecordSize bytes) passes every
  // filter; a record that passes marks the masks its name matches.
  bool Keep(const uint8_t* rec) const;

  // Keep without the masks: whether the record passes the other filters.
  bool KeepOthers(const uint8_t* rec) const;

  // While set, the index's exact values decide later (SizeFits, TimeFits)
  // where a record's cannot: a FileSize that saturated (a file of 2 GiB or
  // more) passes the size bounds, and a FileStamp on a whole minute (a
  // tape's records hold no seconds) passes --newer when any second of its
  // minute would.
  void SetExactLater(bool later) { exact_later_ = later; }
  bool SizeFits(uint64_t size) const;
  // Whether `stamp` (a FileStamp, or ExactStamp of a row) passes the date
  // bounds, to the second.
  bool TimeFits(uint32_t stamp) const;

  // A long name (LongNameForMasks of name_scan.h) that was found: marks
  // the masks it matches.
  void NoteLongName(const std::string& name) const;

  // Whether mask i matched any entry that passed the other filters.
  bool Found(size_t i) const { return found_[i]; }

  const Selection& selection() const { return s_; }

 private:
  bool Others(const uint8_t* rec) const;

  const Selection& s_;
  bool exact_later_ = false;
  std::array<bool, 256> first_{};
  // Kept while the filter is applied, for the notes on masks that found
  // nothing; the filter is const to its callers.
  mutable std::vector<bool> found_;
  mutable size_t unfound_ = 0;
};

// The FileStamp a file of the index's time `mtime` (seconds since the
// epoch) has to the second, as a cataloguer dates it (local time), for the
// date bounds.
uint32_t ExactStamp(int64_t mtime);

// For each mask without '.' that found nothing, a note on `err` that it
// matches only names without an extension.
void NoteMasksWithoutDot(const Selection& s, const Filter& filter, std::ostream& err);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_FILTER_H_
