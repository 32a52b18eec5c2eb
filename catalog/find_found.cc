/*
 * Sorts the hits for display. HitsInOrder sorts positions and leaves the hits themselves in place,
 * first by the rank of the medium; within one medium ShownBefore compares stored fields of the two
 * record images, going on to the next field only on a tie.
 */
#include "catalog/find_found.h"

#include <algorithm>
#include <string_view>

#include "catalog/find_fields.h"

namespace kxp::find {

bool ShownBefore(const uint8_t* x, const uint8_t* y) {
  const std::string_view dx = Field(x, dta::kDirName, dta::kDirNameMax);
  const std::string_view dy = Field(y, dta::kDirName, dta::kDirNameMax);
  if (dx != dy) return dx < dy;
  char bx[16], by[16];
  const std::string_view nx = MatchName(x + dta::kFileName, bx);
  const std::string_view ny = MatchName(y + dta::kFileName, by);
  if (nx != ny) return nx < ny;
  const uint32_t sx = static_cast<uint32_t>(LoadI32(x + dta::kFileStamp));
  const uint32_t sy = static_cast<uint32_t>(LoadI32(y + dta::kFileStamp));
  if (sx != sy) return sx < sy;
  return LoadI32(x + dta::kFileSize) < LoadI32(y + dta::kFileSize);
}

std::vector<uint32_t> HitsInOrder(const Found& found, const std::vector<uint32_t>& rank) {
  std::vector<uint32_t> order(found.hits.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Two media must not share a rank: their hits would tie with each other yet still differ among
  // themselves, an order std::stable_sort does not accept.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Hit& x = found.hits[a];
    const Hit& y = found.hits[b];
    if (x.medium != y.medium) return rank[x.medium] < rank[y.medium];
    return ShownBefore(x.image, y.image);
  });
  return order;
}

}  // namespace kxp::find
