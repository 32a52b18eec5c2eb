// Damage for tests of the ISO 9660 reader, made in an image xorriso wrote.
#ifndef KXP_MEDIA_ISO_TESTING_H_
#define KXP_MEDIA_ISO_TESTING_H_

#include <cstdint>
#include <string>

namespace kxp::diskette {

// `image` with the Rock Ridge continuation area ("CE") of the first
// record of the root directory that has one (a name too long for its
// record: xorriso moves the rest into such an area) made into a loop: the
// area then holds a single "CE" naming the area itself. Empty when no
// record of the root has one.
inline std::string LoopedContinuation(std::string image) {
  constexpr size_t kSector = 2048;
  auto le32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(image[at])} |
           uint32_t{static_cast<uint8_t>(image[at + 1])} << 8 |
           uint32_t{static_cast<uint8_t>(image[at + 2])} << 16 |
           uint32_t{static_cast<uint8_t>(image[at + 3])} << 24;
  };
  // Both byte orders, as ISO 9660 stores its numbers.
  auto both32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      image[at + i] = static_cast<char>(v >> (8 * i));
      image[at + 7 - i] = static_cast<char>(v >> (8 * i));
    }
  };
  if (image.size() < 17 * kSector) return {};
  const size_t root = 16 * kSector + 156;
  const size_t extent = size_t{le32(root + 2)} * kSector;
  const size_t bytes = le32(root + 10);
  if (extent + bytes > image.size()) return {};
  for (size_t at = extent; at < extent + bytes;) {
    const uint8_t len = static_cast<uint8_t>(image[at]);
    if (len == 0) {
      at = ((at - extent) / kSector + 1) * kSector + extent;
      continue;
    }
    const uint8_t name = static_cast<uint8_t>(image[at + 32]);
    size_t entry = at + 33 + name + (name % 2 == 0 ? 1 : 0);
    const bool dot = name == 1 && (image[at + 33] == 0 || image[at + 33] == 1);
    while (!dot && entry + 4 <= at + len) {
      const uint8_t entry_len = static_cast<uint8_t>(image[entry + 2]);
      if (entry_len < 4) break;
      if (image.compare(entry, 2, "CE") == 0 && entry_len >= 28) {
        const uint32_t block = le32(entry + 4);
        const uint32_t offset = le32(entry + 12);
        both32(entry + 20, 28);
        const size_t area = size_t{block} * kSector + offset;
        image.replace(area, 4, std::string("CE\x1c\x01", 4));
        both32(area + 4, block);
        both32(area + 12, offset);
        both32(area + 20, 28);
        return image;
      }
      entry += entry_len;
    }
    at += len;
  }
  return {};
}

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_ISO_TESTING_H_
