// A SIMH tape image read from its file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "media/tape_medium.h"
#include "media/tape_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::tape {
namespace {

using ::testing::HasSubstr;

// Members are built top to bottom, since path is made from dir, and destroyed in reverse, so the
// tape goes before its directory does.
struct SimhFixture {
  kxp::testing::TempDir dir;
  std::string path = dir / "tape.tap";
  std::unique_ptr<TapeMedium> tape;
  explicit SimhFixture(const std::string& bytes) {
    // The image must be on disk before SimhTape is given its path.
    kxp::testing::WriteFile(path, bytes);
    tape = SimhTape(path);
  }
};

// Gaps and marks are mixed on purpose: the gaps after a file must neither count as files nor end
// the tape, and the third file is a lone record of odd length.
TEST(SimhTape, ReadsTapeFilesBetweenMarksInAnyOrder) {
  const std::string one(25000, 'a');
  std::string two;
  // With records of 999 bytes, 3001 bytes make three full records and a last one of 4, so the
  // final record is short.
  for (int i = 0; i < 3001; ++i) two += static_cast<char>('0' + i % 10);
  const std::string three = "odd";
  SimhWriter w;
  w.File(one).Gap().File(two, 999).Gap().Gap();
  w.Record(three).Mark().End();
  SimhFixture f(w.bytes);
  const std::string files[] = {one, two, three};
  OpenStatus st;
  std::string error;
  // This order covers passing over files ahead (3), going back to the start (1), stepping to the
  // next file (2, then 3) and going back once more.
  for (int i : {3, 1, 2, 3, 1}) {
    // Each file is released at the end of its pass, before the next Open moves the tape.
    auto file = f.tape->Open(i, &st, &error);
    ASSERT_EQ(st, OpenStatus::kOk) << i << error;
    // Tape files are numbered from 1, the array from 0.
    const std::string& want = files[i - 1];
    EXPECT_EQ(ReadAll(*file, i == 1 ? 65536 : 700), want) << i;
    EXPECT_EQ(file->size(), want.size()) << i;
    EXPECT_EQ(file->name(), "");
    EXPECT_TRUE(file->mtime().has_value());
  }
  EXPECT_EQ(f.tape->Open(4, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  EXPECT_GT(f.tape->AvailableKbytes(), 0u);
}

// Bytes this process has read so far (/proc/self/io's rchar).
uint64_t BytesReadSoFar() {
  // Reading this file is itself counted in rchar, so a later call also sees the few bytes the
  // earlier one read.
  const std::string io = kxp::testing::ReadFile("/proc/self/io");
  const size_t at = io.find("rchar: ");
  // The 7 is the length of "rchar: "; stoull stops at the line's end, so the counters after it do
  // no harm.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

TEST(SimhTape, PassingOverRecordsReadsOnlyTheirLengths) {
  // A tar member's data passed over, then the next tape record read for
  // its header, twenty times: tar's records of 10240 bytes.
  std::string data(size_t{20} << 20, '\0');
  // A step of 1 MiB moves 22 letters on in the 26-letter cycle, so landing one step off shows a
  // different letter.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  SimhWriter w;
  w.File(data, 10240);
  SimhFixture f(w.bytes);
  OpenStatus st;
  std::string error;
  auto file = f.tape->Open(1, &st, &error);
  ASSERT_EQ(st, OpenStatus::kOk);
  std::vector<unsigned char> record(10240);
  // Taken after Open, so that whatever opening the image read is not counted.
  const uint64_t before = BytesReadSoFar();
  uint64_t at = 0;
  // Each full step covers 1 MiB, so 19 steps stay inside the 20 MiB. They read 19 * 10240 = 194560
  // bytes of data; the lengths of about 1946 records, at 8 bytes a record, add some 16 KB, well
  // under the 1 MiB limit.
  for (int i = 0; i < 19; ++i) {
    // Adding what Skip returns keeps `at` at the true position. The first skip, 1038336 bytes, is
    // 101 records and 4096 bytes, so the read after it crosses from one tape record into the next.
    at += file->Skip((1 << 20) - 10240);
    ASSERT_EQ(file->Read(record.data(), record.size()), 10240);
    ASSERT_EQ(record[0], static_cast<unsigned char>(data[at])) << i;
    at += 10240;
  }
  // The records read and the lengths of those passed over: not the 19 MiB
  // passed over.
  EXPECT_LT(BytesReadSoFar() - before, uint64_t{1} << 20);
}

TEST(SimhTape, SkipsOverRecordsAndCountsTheRestForItsSize) {
  std::string data;
  for (int i = 0; i < 50000; ++i) data += static_cast<char>('a' + i % 26);
  SimhWriter w;
  w.File(data, 4096).File("next");
  SimhFixture f(w.bytes);
  OpenStatus st;
  std::string error;
  auto file = f.tape->Open(1, &st, &error);
  ASSERT_EQ(st, OpenStatus::kOk);
  unsigned char buf[100];
  ASSERT_EQ(file->Read(buf, 10), 10);
  // 10 bytes read and 16379 skipped make 16389, which is 4 * 4096 + 5: the rest of the first
  // record, three whole ones and 5 bytes of the fifth.
  EXPECT_EQ(file->Skip(4086 + 4096 * 3 + 5), 4086u + 4096 * 3 + 5);  // to inside a record
  ASSERT_EQ(file->Read(buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), data.substr(4096 * 4 + 5, 3));
  // The size before the file is read to its end, and a skip stops there.
  EXPECT_EQ(file->size(), data.size());
  // 50000 - 16392 = 33608 bytes are left. That count also shows that size() did not move the
  // reading position.
  EXPECT_EQ(file->Skip(1u << 30), data.size() - (4096 * 4 + 8));
  EXPECT_EQ(file->Read(buf, sizeof buf), 0);
  // The next file is found where the size's count found its start.
  auto next = f.tape->Open(2, &st, &error);
  ASSERT_EQ(st, OpenStatus::kOk);
  EXPECT_EQ(ReadAll(*next), "next");
}

// Damaged images: what each tape file gives, and never a hang. Each
// expectation is a file's opening status and, for kOk, its bytes as ReadAll
// gives them ("!" + error on a read error), else the opening's error.
TEST(SimhTape, DamagedImages) {
  struct Expect {
    OpenStatus status;
    std::string text;
  };
  // A bare 4-byte length with no record behind it, for building damage by hand.
  auto le = [](uint32_t v) { return SimhWriter().Length(v).bytes; };
  // Byte positions in the errors follow from the layout: Record("abcd") takes 4 + 4 + 4 = 12
  // bytes, so the next length is at byte 12; File("good") adds a 4-byte mark, so the next is at
  // 16.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Expect> files;  // then a kNoSuchFile or an error
  } cases[] = {
      {"empty image", "", {}},
      {"no image at all",
       "x",
       {{OpenStatus::kError, "no SIMH tape image: length at byte 0 cut off"}}},
      {"truncated length",
       SimhWriter().Record("abcd").bytes + "\x04\x00",
       {{OpenStatus::kOk, "abcd!length at byte 12 cut off"},
        {OpenStatus::kError, "tape image damaged: length at byte 12 cut off"}}},
      {"truncated record",
       SimhWriter().File("good").bytes + le(100) + "0123456789",
       {{OpenStatus::kOk, "good"},
        {OpenStatus::kUnreadable, "tape image damaged: record at byte 16 runs past the end"},
        {OpenStatus::kError, "tape image damaged: record at byte 16 runs past the end"}}},
      {"mismatched trailing length",
       SimhWriter().Record("abcd").Length(6).bytes + "efghij" + le(7) +
           SimhWriter().Mark().File("two").bytes,
       {{OpenStatus::kOk, "abcd!record at byte 12: lengths 6, 7"},
        {OpenStatus::kError, "tape image damaged: record at byte 12: lengths 6, 7"}}},
      {"huge length",
       le(0x7FFFFFF0) + SimhWriter().File("x").bytes,
       {{OpenStatus::kError, "no SIMH tape image: record at byte 0 runs past the end"},
        {OpenStatus::kError, "no SIMH tape image: record at byte 0 runs past the end"}}},
      {"record read with errors",
       SimhWriter().Record("good").Record("bad!", true).Record("more").Mark().File("two").bytes,
       {{OpenStatus::kOk, "good!record at byte 12 has errors"}, {OpenStatus::kOk, "two"}}},
      {"a whole file read with errors",
       SimhWriter().Record("bad", true).Mark().File("two").bytes,
       {{OpenStatus::kOk, "!record at byte 0 has errors"}, {OpenStatus::kOk, "two"}}},
      {"erase gaps everywhere",
       SimhWriter()
           .Gap()
           .Record("ab")
           .Gap()
           .Record("c")
           .Gap()
           .Mark()
           .Gap()
           .File("d")
           .Gap()
           .End()
           .bytes,
       {{OpenStatus::kOk, "abc"}, {OpenStatus::kOk, "d"}}},
      {"only erase gaps", SimhWriter().Gap().Gap().bytes, {}},
      {"missing end",
       SimhWriter().File("one").Record("two").bytes,
       {{OpenStatus::kOk, "one"}, {OpenStatus::kOk, "two"}}},
      {"tape mark at the end",
       SimhWriter().File("one").File("two").bytes,
       {{OpenStatus::kOk, "one"}, {OpenStatus::kOk, "two"}}},
      {"two tape marks end the data",
       SimhWriter().File("one").Mark().File("lost").bytes,
       {{OpenStatus::kOk, "one"}}},
      {"bytes after the end of the medium",
       SimhWriter().File("one").End().bytes + "junk",
       {{OpenStatus::kOk, "one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new image and tape for each case, so no position or error carries over.
    SimhFixture f(c.bytes);
    OpenStatus st;
    std::string error;
    // Twice: in turn, then the last first (from the image's start again).
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < c.files.size(); ++i) {
        // For three files k runs 0, 1, 2 and then 2, 1, 0; a file must give the same result
        // whatever was opened before it.
        const size_t k = round == 0 ? i : c.files.size() - 1 - i;
        auto file = f.tape->Open(static_cast<int>(k + 1), &st, &error);
        EXPECT_EQ(st, c.files[k].status) << "file " << k + 1;
        if (st == OpenStatus::kOk) {
          // Fatal, unlike the checks around it, because the next line dereferences the file.
          ASSERT_NE(file, nullptr);
          EXPECT_EQ(ReadAll(*file), c.files[k].text) << "file " << k + 1;
        } else {
          EXPECT_EQ(file, nullptr);
          EXPECT_EQ(error, c.files[k].text) << "file " << k + 1;
        }
      }
    }
    // After a final kError the tape has no known end, so nothing is asked beyond it. The empty()
    // test must come first, as back() needs an element.
    if (c.files.empty() || c.files.back().status != OpenStatus::kError) {
      EXPECT_EQ(f.tape->Open(static_cast<int>(c.files.size() + 1), &st, &error), nullptr);
      EXPECT_EQ(st, OpenStatus::kNoSuchFile);
    }
  }
}

TEST(SimhTape, FailuresThroughTheFaultSeam) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  SimhFixture f(SimhWriter().File("one").File("two").bytes);
  {
    // The rule holds only within this block, so the read failure is over before the open failure
    // is set up.
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("read:tape.tap"));
    OpenStatus st;
    std::string error;
    EXPECT_EQ(f.tape->Open(1, &st, &error), nullptr);
    // A failed read makes this one file unreadable, while the failed open below is an error of the
    // whole tape.
    EXPECT_EQ(st, OpenStatus::kUnreadable);
    EXPECT_EQ(error, "read error: Input/output error");
  }
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:tape.tap"));
  // Made while the rule is in force, since f.tape was set up before it. The failure is reported by
  // Open, not by a null tape.
  std::unique_ptr<TapeMedium> tape = SimhTape(f.path);
  OpenStatus st;
  std::string error;
  EXPECT_EQ(tape->Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_THAT(error, HasSubstr("cannot open " + f.path + ": "));
}

}  // namespace
}  // namespace kxp::tape
