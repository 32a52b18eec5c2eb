// The SIMH framing over bytes in memory: what each kind of record gives,
// and damage told where it is.
#include "media/simh_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/tape_testing.h"

namespace kxp::tape::simh {
namespace {

// The image held in a string; records how much each fetch asked for.
struct StringBytes : SimhBytes {
  std::string image;
  uint64_t fail_from = UINT64_MAX;  // a fetch reaching this byte fails
  std::vector<size_t> wants;
  explicit StringBytes(std::string s) : image(std::move(s)) {}
  uint64_t size() const override { return image.size(); }
  const unsigned char* Get(uint64_t offset, size_t n, size_t want) override {
    wants.push_back(want);
    if (offset + n > fail_from) return nullptr;
    return reinterpret_cast<const unsigned char*>(image.data()) + offset;
  }
  std::string error() const override { return "Input/output error"; }
};

// Every record from the start: kind, where, length; then the last one.
std::string Walk(SimhBytes& bytes) {
  std::string out;
  uint64_t at = 0;
  for (;;) {
    Record r = RecordAt(bytes, at, 4096);
    static const char* const kNames[] = {"data", "bad", "mark", "end", "damaged"};
    out += std::string(kNames[static_cast<int>(r.kind)]) + "@" + std::to_string(r.at);
    if (IsRecord(r)) out += ":" + std::to_string(r.length);
    if (r.kind == Kind::kDamaged)
      return out + " (" + r.error + (r.read_failed ? ", read" : "") + ")";
    if (r.kind == Kind::kEnd) return out;
    out += " ";
    at = r.next;
  }
}

TEST(SimhFraming, RecordsMarksGapsAndTheEnd) {
  struct Case {
    const char* name;
    std::string image;
    std::string walk;
  } cases[] = {
      {"empty", "", "end@0"},
      {"odd record padded, marks and end marker",
       SimhWriter().Record("abc").Mark().Record("de").Mark().End().bytes,
       "data@0:3 mark@12 data@16:2 mark@26 end@30"},
      {"gaps passed over", SimhWriter().Gap().Gap().Record("x").Gap().Mark().bytes,
       "data@8:1 mark@22 end@26"},
      {"error flag kept apart from the length",
       SimhWriter().Record("good").Record("bad!", true).bytes, "data@0:4 bad@12:4 end@24"},
      {"bytes after the end marker are not read", SimhWriter().End().bytes + "junk", "end@0"},
      {"length cut off", SimhWriter().Record("ab").bytes + "\x02",
       "data@0:2 damaged@10 (length at byte 10 cut off)"},
      {"record past the end", SimhWriter().Length(100).bytes + "0123",
       "damaged@0 (record at byte 0 runs past the end)"},
      {"lengths differ", SimhWriter().Length(2).bytes + "ab" + SimhWriter().Length(3).bytes,
       "damaged@0 (record at byte 0: lengths 2, 3)"},
      {"flagged lengths compared whole",
       SimhWriter().Length(0x80000002).bytes + "ab" + SimhWriter().Length(2).bytes,
       "damaged@0 (record at byte 0: lengths 2, 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringBytes bytes(c.image);
    EXPECT_EQ(Walk(bytes), c.walk);
  }
}

TEST(SimhFraming, AWholeRecordIsFetchedOnceWhenItFits) {
  const std::string data(1000, 'r');
  StringBytes bytes(SimhWriter().Record(data).Record(data).bytes);
  Record r = RecordAt(bytes, 0, 4096);
  ASSERT_EQ(r.kind, Kind::kData);
  EXPECT_EQ(r.data, 4u);
  EXPECT_EQ(r.next, 1008u);
  // The first length, then the whole record from the same place.
  EXPECT_EQ(bytes.wants, (std::vector<size_t>{4096, 4096}));
  // A record larger than what is wanted: only its two lengths.
  bytes.wants.clear();
  r = RecordAt(bytes, 0, 16);
  EXPECT_EQ(r.kind, Kind::kData);
  EXPECT_EQ(bytes.wants, (std::vector<size_t>{16, 8}));
}

TEST(SimhFraming, UnreadableBytesAreDamageWithTheReason) {
  StringBytes bytes(SimhWriter().Record("abcd").Record("efgh").bytes);
  bytes.fail_from = 14;
  EXPECT_EQ(Walk(bytes), "data@0:4 damaged@12 (Input/output error, read)");
}

}  // namespace
}  // namespace kxp::tape::simh
