/*
 * Decodes one record or mark per call and keeps no state between calls: a caller walks the image
 * by passing each result's next as the following offset. The end and damage leave next at 0, so a
 * walk must stop there. Each length is checked against the image's size before the bytes it covers
 * are fetched.
 */
#include "media/simh_framing.h"

namespace kxp::tape::simh {
namespace {

std::string Num(uint64_t n) { return std::to_string(n); }

Record Damaged(Record r, std::string why) {
  r.kind = Kind::kDamaged;
  r.error = std::move(why);
  return r;
}

Record Unread(Record r, const SimhBytes& bytes) {
  r.read_failed = true;
  return Damaged(r, bytes.error());
}

}  // namespace

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Record RecordAt(SimhBytes& bytes, uint64_t offset, size_t want) {
  const uint64_t size = bytes.size();
  Record r;
  for (;;) {
    r.at = offset;
    if (offset >= size) return r;
    if (size - offset < 4) return Damaged(r, "length at byte " + Num(offset) + " cut off");
    const unsigned char* p = bytes.Get(offset, 4, want);
    if (!p) return Unread(r, bytes);
    const uint32_t v = Le32(p);
    // Markers are compared before the flag is masked off, since a gap and the end marker have the
    // high bit set too.
    if (v == kGap) {
      offset += 4;
      continue;
    }
    if (v == kEndOfMedium) return r;
    if (v == kTapeMark) {
      r.kind = Kind::kTapeMark;
      r.next = offset + 4;
      return r;
    }
    r.length = v & ~kBadRecord;
    // 64 bits wide, so the sums below cannot wrap; length 3 gives 4.
    const uint64_t padded = r.length + (r.length & 1u);
    if (padded + 8 > size - offset) {
      return Damaged(r, "record at byte " + Num(offset) + " runs past the end");
    }
    // The whole record when it fits, so that its bytes are not fetched
    // twice; else only the length after it.
    const bool whole = padded + 8 <= want;
    // This fetch invalidates p; v already holds the leading length.
    const unsigned char* q = whole ? bytes.Get(offset, static_cast<size_t>(padded) + 8, want)
                                   : bytes.Get(offset + 4 + padded, 4, 8);
    if (!q) return Unread(r, bytes);
    if (whole) q += 4 + padded;
    if (const uint32_t trailer = Le32(q); trailer != v) {
      return Damaged(r, "record at byte " + Num(offset) + ": lengths " + Num(r.length) + ", " +
                            Num(trailer & ~kBadRecord));
    }
    r.kind = (v & kBadRecord) != 0 ? Kind::kBadData : Kind::kData;
    r.data = offset + 4;
    // Three bytes at offset 0: 0 + 8 + 4 = 12.
    r.next = offset + 8 + padded;
    return r;
  }
}

}  // namespace kxp::tape::simh
