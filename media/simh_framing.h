// The framing of a SIMH tape image, read from its bytes: records, tape
// marks, records flagged as read with errors, erase gaps and the end of the
// medium. No file I/O here: the bytes come through SimhBytes, which the
// image reader (SimhTape, media/tape_medium.h) fills from its file in large
// pieces and tests fill from a string.
//
// The format: a sequence of records, each a 32-bit little-endian length,
// the bytes padded to an even count and the length again. A length of 0 is
// a tape mark, 0xFFFFFFFF the end of the medium, 0xFFFFFFFE an erase gap;
// a length with its high bit set marks a record read with errors (its
// length in the other bits). The image's physical end counts as the end of
// the medium.
#ifndef KXP_MEDIA_SIMH_FRAMING_H_
#define KXP_MEDIA_SIMH_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxp::tape::simh {

inline constexpr uint32_t kTapeMark = 0;
inline constexpr uint32_t kEndOfMedium = 0xFFFFFFFF;
inline constexpr uint32_t kGap = 0xFFFFFFFE;
inline constexpr uint32_t kBadRecord = 0x80000000;

// The image's bytes as the framing asks for them.
class SimhBytes {
 public:
  virtual ~SimhBytes() = default;
  virtual uint64_t size() const = 0;
  // `n` bytes at `offset` (offset + n <= size()); `want` says how many
  // bytes from `offset` on the caller may look at next, a hint for how much
  // to fetch. Valid until the next call. nullptr when they cannot be read
  // (error() says why).
  virtual const unsigned char* Get(uint64_t offset, size_t n, size_t want) = 0;
  virtual std::string error() const = 0;
};

enum class Kind {
  kData,      // a record
  kBadData,   // a record flagged as read with errors
  kTapeMark,  // the end of a tape file
  kEnd,       // the end of the medium (marker or the image's end)
  kDamaged,   // no record can be read here: nothing after it either
};

struct Record {
  Kind kind = Kind::kEnd;
  uint64_t at = 0;           // where its first length is (after any gaps)
  uint64_t data = 0;         // where its bytes begin
  uint32_t length = 0;       // their count (padding not counted)
  uint64_t next = 0;         // where the next record begins
  std::string error;         // kDamaged: why
  bool read_failed = false;  // kDamaged: the bytes could not be read there
};

inline bool IsRecord(const Record& r) { return r.kind == Kind::kData || r.kind == Kind::kBadData; }

// The record (or mark) at `offset`, erase gaps passed over. `want` is
// handed to SimhBytes::Get: a record that fits in it is fetched whole,
// else only its two lengths are. Damage: a length cut off by the image's
// end ("length at byte N cut off"), a record running past the end ("record
// at byte N runs past the end"), two lengths that differ ("record at byte
// N: lengths L, M"), or the bytes unreadable (read_failed, the reason of
// SimhBytes::error()).
Record RecordAt(SimhBytes& bytes, uint64_t offset, size_t want);

// The 32-bit little-endian number at `p`.
uint32_t Le32(const unsigned char* p);

}  // namespace kxp::tape::simh

#endif  // KXP_MEDIA_SIMH_FRAMING_H_
