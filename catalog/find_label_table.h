// The table of labels of one catalog: the medium of each of its records,
// by the record's label. A catalog in KXT's order changes
// label from record to record, so the label as stored is looked up first
// in an open-addressing table; a spelling not seen before is taken to the
// label's identity (medium_label::LabelIdentity, the one every program
// tells media by), which gives the medium and its shelf number over all
// catalogs.
#ifndef KXP_CATALOG_FIND_LABEL_TABLE_H_
#define KXP_CATALOG_FIND_LABEL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "catalog/find_found.h"
#include "catalog/find_keys.h"

namespace kxp::find {

class LabelTable {
 public:
  // For the catalog found.catalogs[catalog], whose SUM records are read;
  // `found` must outlive the table.
  LabelTable(Found& found, size_t catalog) : found_(found), catalog_(catalog), slots_(64) {}

  // The position in found.media of the medium of the DTA record image
  // `rec`; a medium not seen before in this catalog is added.
  uint32_t MediumOf(const uint8_t* rec);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    LabelKey key;
    uint32_t medium = kNone;
  };

  uint32_t Add(const uint8_t* rec);
  void Grow();

  Found& found_;
  size_t catalog_;
  std::vector<Slot> slots_;  // by the label as stored
  size_t used_ = 0;
  std::unordered_map<LabelKey, uint32_t, LabelHash> media_;  // by the label's identity
};

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_LABEL_TABLE_H_
