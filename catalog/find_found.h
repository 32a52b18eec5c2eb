// What kxfind found over all its catalogs: the catalogs with their SUM
// records, the media that hold hits, the hits themselves (their images
// kept in the arena), and the order they are shown in. Filled by Scan
// (scan.h), read by the printers (printer.h).
#ifndef KXP_CATALOG_FIND_FOUND_H_
#define KXP_CATALOG_FIND_FOUND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/find_arena.h"
#include "catalog/find_keys.h"
#include "catalog/index_rows.h"
#include "catalog/records.h"

namespace kxp::find {

struct Catalog {
  std::string path;  // of the DTA file, as shown
  std::unordered_map<LabelKey, SumRecord, LabelHash> sums;
};

// A medium within one catalog: the hits of one label there.
struct Medium {
  size_t catalog = 0;
  std::string label;  // as catalogued, without trailing blanks
  const SumRecord* sum = nullptr;
  uint32_t shelf = 0;  // the label's number over all catalogs
};

struct Hit {
  const uint8_t* image;  // in Found::arena
  uint32_t medium;       // position in Found::media
  int32_t name = -1;     // position in Found::names; -1: the index has no row of it
  // Kept on its record alone (its catalogued name matched); else only a
  // row of the index can make it a hit (find_row_hits.h).
  bool by_record = true;
};

// Media point at their catalog's SUM records: `catalogs` must not grow
// past the room reserved for it once media are added.
struct Found {
  std::vector<Catalog> catalogs;
  std::vector<Medium> media;
  std::vector<Hit> hits;
  Arena arena;
  // What the indexes add to hits, and whether any catalog had an index.
  std::vector<index_rows::FullName> names;
  bool indexed = false;
  // The shelf number of each label's identity, over all catalogs.
  std::unordered_map<LabelKey, uint32_t, LabelHash> shelves;
};

// The order entries are shown in: by directory, name without blanks, date
// and size. `x` and `y` are DTA record images.
bool ShownBefore(const uint8_t* x, const uint8_t* y);

// Indices into found.hits in medium order (`rank` gives each medium's
// place), then by directory, name and date, else as found.
std::vector<uint32_t> HitsInOrder(const Found& found, const std::vector<uint32_t>& rank);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_FOUND_H_
