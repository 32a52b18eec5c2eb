/*
 * Fills an arena past two chunk boundaries, then checks through the returned pointers that each
 * copy is intact.
 */
#include "catalog/find_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/records.h"

namespace kxp::find {
namespace {

TEST(KxfindArena, CopiesStayWhereTheyWerePutAcrossChunks) {
  Arena arena;
  std::vector<const uint8_t*> kept;
  uint8_t image[kDtaRecordSize];
  for (int i = 0; i < 20000; ++i) {  // more than two chunks
    std::memset(image, i & 0xFF, sizeof image);
    // The first byte holds the high part of i and the last the low: 300 gives 1 and 44, so a
    // misplaced image shows.
    image[0] = static_cast<uint8_t>(i >> 8);
    kept.push_back(arena.Add(image));
  }
  std::memset(image, 0xEE, sizeof image);  // the source may change after Add
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(kept[i][0], static_cast<uint8_t>(i >> 8)) << i;
    ASSERT_EQ(kept[i][kDtaRecordSize - 1], static_cast<uint8_t>(i & 0xFF)) << i;
  }
}

}  // namespace
}  // namespace kxp::find
