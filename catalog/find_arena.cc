/*
 * Packs record images into fixed-size chunks; when the chunk list grows, only the owning pointers
 * move, not the images.
 */
#include "catalog/find_arena.h"

#include <cstring>

#include "catalog/records.h"

namespace kxp::find {

const uint8_t* Arena::Add(const uint8_t* image) {
  // Also true on the first call, so back() never sees an empty list.
  if (used_ == kChunk) {
    chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunk * kDtaRecordSize));
    used_ = 0;
  }
  uint8_t* at = chunks_.back().get() + used_++ * kDtaRecordSize;
  std::memcpy(at, image, kDtaRecordSize);
  return at;
}

}  // namespace kxp::find
