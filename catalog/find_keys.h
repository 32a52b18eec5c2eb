// The keys kxfind's tables are built on, read straight from DTA record
// images: a string field's stored bytes, a medium's label, a file's
// identity; and the hash they are spread with. Keys are plain 64-bit words
// (the host is little-endian), compared whole.
#ifndef KXP_CATALOG_FIND_KEYS_H_
#define KXP_CATALOG_FIND_KEYS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kxp::find {

// The first 16 bytes at a string field (its length byte and characters;
// the field and what follows it must hold 16 bytes), with the bytes after
// its text cleared: a quick key of the text as stored.
struct FieldBytes {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const FieldBytes&, const FieldBytes&) = default;
};
// A length byte above `max` is taken as `max`.
FieldBytes LoadFieldBytes(const uint8_t* field, int max);

// A label as a medium's identity (medium_label::LabelIdentity: bytes 0 as
// blanks, 11 characters, upper case), its 11 bytes zero-filled to 16.
struct LabelKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const LabelKey&, const LabelKey&) = default;
};
// The key of the VolumeLabel field at `field`.
LabelKey MakeLabelKey(const uint8_t* field);

// A file's identity: FileName and DirName as stored, FileSize and FileStamp.
struct FileKey {
  std::array<uint64_t, 4> words{};  // name length and 12 bytes, dir length and 13, zero-filled
  int32_t size = 0;
  int32_t stamp = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};
// The key of the DTA record image `image`.
FileKey MakeFileKey(const uint8_t* image);

// A full path (catalog_index::FileRow::path) as it identifies a file:
// without the leading "/" and "./" that an archive may store, so that
// "./a/b.txt" (tar -C d -cf t.tar ./), "/a/b.txt" and "a/b.txt" are one.
std::string_view PathKey(std::string_view path);

// The first half of MurmurHash3's 64-bit finalizer: spreads the high bits
// into the low ones, which index the tables.
inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

struct LabelHash {
  size_t operator()(const LabelKey& k) const { return Mix(k.lo ^ Mix(k.hi)); }
};
uint64_t HashFileKey(const FileKey& k);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_KEYS_H_
