/*
 * Turns fields of a record image into fixed-size keys that are compared and hashed as whole words.
 * What lies behind a text is cleared or zero-filled, so leftover bytes do not make equal texts
 * differ. PathKey copies nothing: its result is a view into the caller's path.
 */
#include "catalog/find_keys.h"

#include <cstring>
#include <string_view>

#include "catalog/find_fields.h"
#include "catalog/medium_label.h"
#include "catalog/records.h"

namespace kxp::find {

FieldBytes LoadFieldBytes(const uint8_t* field, int max) {
  const unsigned n = 1u + (field[0] > max ? static_cast<unsigned>(max) : field[0]);
  FieldBytes b;
  std::memcpy(&b.lo, field, 8);
  std::memcpy(&b.hi, field + 8, 8);
  // Little-endian: byte k of a word is bits 8k..8k+7.
  b.lo &= n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  // With 5 characters n is 6, so lo keeps 48 bits and hi becomes 0; with 11, n is 12 and hi keeps
  // 4 bytes. Full words are handled apart because shifting a 64-bit value by 64 is undefined.
  b.hi &= n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
  if (field[0] > max) b.lo = (b.lo & ~uint64_t{0xFF}) | static_cast<uint64_t>(max);
  return b;
}

LabelKey MakeLabelKey(const uint8_t* field) {
  char buf[16] = {};
  const std::string identity = medium_label::LabelIdentity(FieldText(field, dta::kVolumeLabelMax));
  std::memcpy(buf, identity.data(), identity.size());
  LabelKey k;
  std::memcpy(&k.lo, buf, 8);
  std::memcpy(&k.hi, buf + 8, 8);
  return k;
}

FileKey MakeFileKey(const uint8_t* image) {
  uint8_t buf[32] = {};
  auto put = [&](size_t at, const uint8_t* field, int max) {
    std::string_view text = FieldText(field, max);
    buf[at] = static_cast<uint8_t>(text.size());
    std::memcpy(buf + at + 1, text.data(), text.size());
  };
  put(0, image + dta::kFileName, dta::kFileNameMax);
  put(1 + dta::kFileNameMax, image + dta::kDirName, dta::kDirNameMax);
  FileKey k;
  std::memcpy(k.words.data(), buf, sizeof k.words);
  k.size = LoadI32(image + dta::kFileSize);
  k.stamp = LoadI32(image + dta::kFileStamp);
  return k;
}

std::string_view PathKey(std::string_view path) {
  for (;;) {
    if (path.starts_with('/')) {
      path.remove_prefix(1);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else {
      return path;
    }
  }
}

uint64_t HashFileKey(const FileKey& k) {
  // The casts to uint32_t keep a negative stamp from sign-extending over the size in the upper
  // half.
  uint64_t h = Mix(static_cast<uint64_t>(static_cast<uint32_t>(k.size)) << 32 |
                   static_cast<uint32_t>(k.stamp));
  for (uint64_t w : k.words) h = Mix(h ^ w) + 0x9e3779b97f4a7c15ULL;
  return h;
}

}  // namespace kxp::find
