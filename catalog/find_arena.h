// Keeps copies of DTA record images for as long as it lives: the hits
// kxfind shows after the blocks they were read in have gone. An image
// stays where it was put (chunks are never moved or freed early), so the
// pointers Add gives out stay valid until the arena is destroyed or
// replaced.
#ifndef KXP_CATALOG_FIND_ARENA_H_
#define KXP_CATALOG_FIND_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kxp::find {

class Arena {
 public:
  // A copy of the kDtaRecordSize bytes at `image`.
  const uint8_t* Add(const uint8_t* image);

 private:
  static constexpr size_t kChunk = 8192;  // images per chunk
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  size_t used_ = kChunk;  // of the last chunk
};

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_ARENA_H_
