#include "media/tape_medium.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "media/tape_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::tape {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The whole of a tape file; "!" + reason on a read error.
std::string ReadAll(TapeFile& f, size_t chunk = 3000) {
  std::string out;
  std::vector<unsigned char> buf(chunk);
  for (;;) {
    ssize_t n = f.Read(buf.data(), buf.size());
    if (n < 0) return out + "!" + f.error();
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  }
}

struct DriveFixture {
  std::shared_ptr<FakeDriveState> state = std::make_shared<FakeDriveState>();
  std::unique_ptr<TapeMedium> tape;
  explicit DriveFixture(std::vector<std::string> files) {
    state->files = std::move(files);
    state->block = 4096;
    tape = DriveTape(std::make_unique<FakeDrive>(state), 77);
  }
  std::unique_ptr<TapeFile> Open(int index, OpenStatus* status, std::string* error = nullptr) {
    std::string e;
    auto f = tape->Open(index, status, error ? error : &e);
    return f;
  }
};

TEST(DriveTape, ReadsFilesInTurnWithoutRepositioning) {
  DriveFixture d({std::string(10000, 'a'), "bb", std::string(4096, 'c')});
  OpenStatus st;
  for (int i = 1; i <= 3; ++i) {
    auto f = d.Open(i, &st);
    ASSERT_EQ(st, OpenStatus::kOk) << i;
    EXPECT_EQ(ReadAll(*f), d.state->files[static_cast<size_t>(i - 1)]) << i;
    EXPECT_EQ(f->size(), std::nullopt);
    EXPECT_EQ(f->name(), "");
  }
  EXPECT_EQ(d.Open(4, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  // One rewind at the start, nothing after it: each file was read to its mark.
  EXPECT_THAT(d.state->ops, ElementsAre("rewind"));
  EXPECT_EQ(d.tape->AvailableKbytes(), 77u);
}

TEST(DriveTape, OpensAnyFileByRewindingAndSpacing) {
  DriveFixture d({"one", "two", "three"});
  OpenStatus st;
  auto f = d.Open(3, &st);
  ASSERT_EQ(st, OpenStatus::kOk);
  EXPECT_EQ(ReadAll(*f), "three");
  f = d.Open(2, &st);
  ASSERT_EQ(st, OpenStatus::kOk);
  // Left before its end: the next file is reached from the start again.
  f = d.Open(3, &st);
  ASSERT_EQ(st, OpenStatus::kOk);
  EXPECT_EQ(ReadAll(*f), "three");
  EXPECT_THAT(d.state->ops, ElementsAre("rewind", "fsf 2", "rewind", "fsf 1", "rewind", "fsf 2"));
  // Spacing past the end of the data: no such file, not an error.
  std::string error;
  EXPECT_EQ(d.Open(9, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  EXPECT_EQ(error, "");
}

TEST(DriveTape, ReadErrorInAFileLeavesTheNextOneReachable) {
  DriveFixture d({std::string(9000, 'a'), std::string(9000, 'b'), "c"});
  d.state->fail_file = 1;
  d.state->fail_at = 4096;
  OpenStatus st;
  auto f = d.Open(2, &st);
  ASSERT_EQ(st, OpenStatus::kOk);
  EXPECT_EQ(ReadAll(*f), std::string(4096, 'b') + "!Input/output error");
  f = d.Open(3, &st);
  ASSERT_EQ(st, OpenStatus::kOk);
  EXPECT_EQ(ReadAll(*f), "c");
  // A file whose first block cannot be read is unreadable; later ones may be.
  d.state->fail_at = 0;
  std::string error;
  EXPECT_EQ(d.Open(2, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kUnreadable);
  EXPECT_EQ(error, "cannot read tape file 2: Input/output error");
}

TEST(DriveTape, FailedRewindIsAnError) {
  DriveFixture d({"one"});
  d.state->rewind_fails = true;
  OpenStatus st;
  std::string error;
  EXPECT_EQ(d.Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_EQ(error, "cannot rewind the tape: Input/output error");
}

TEST(DriveTape, EmptyTapeHasNoFiles) {
  DriveFixture d({});
  OpenStatus st;
  EXPECT_EQ(d.Open(1, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  EXPECT_EQ(d.Open(0, &st), nullptr);
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
}

TEST(ImageTape, RegularFilesInNameOrder) {
  kxp::testing::TempDir dir;
  kxp::testing::WriteFile(dir / "b.tar", "BB");
  kxp::testing::WriteFile(dir / "B.tar", "upper");  // 'B' < 'a' in byte order
  kxp::testing::WriteFile(dir / "a10", "a10");
  kxp::testing::WriteFile(dir / ".hidden", "no");
  std::filesystem::create_directory(dir / "a5");
  std::filesystem::create_symlink(dir / "b.tar", dir / "c-link");
  ::utimensat(AT_FDCWD, (dir / "a10").c_str(),
              std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{700000000, 0}}.data(), 0);
  std::unique_ptr<TapeMedium> tape = ImageTape(dir.path());
  std::vector<std::string> names, contents;
  OpenStatus st;
  std::string error;
  for (int i = 1;; ++i) {
    auto f = tape->Open(i, &st, &error);
    if (!f) break;
    names.push_back(f->name());
    contents.push_back(ReadAll(*f));
    EXPECT_EQ(f->size(), contents.back().size());
  }
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  EXPECT_THAT(names, ElementsAre("B.tar", "a10", "b.tar", "c-link"));
  EXPECT_THAT(contents, ElementsAre("upper", "a10", "BB", "BB"));
  auto f = tape->Open(2, &st, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mtime(), std::time_t{700000000});
  EXPECT_EQ(f->Skip(1), 1u);
  EXPECT_EQ(ReadAll(*f), "10");
  f = tape->Open(2, &st, &error);
  EXPECT_EQ(f->Skip(100), 3u);  // not past the end
  EXPECT_EQ(f->Skip(1), 0u);
  EXPECT_GT(tape->AvailableKbytes(), 0u);
}

// Numbered tape files come in the order of their numbers, not their bytes.
TEST(ImageTape, FilesInNaturalOrder) {
  kxp::testing::TempDir dir;
  for (const char* name : {"10.tar", "2.tar", "1.tar", "vol10.tgz", "vol9.tgz", "vol09b"})
    kxp::testing::WriteFile(dir / name, name);
  std::unique_ptr<TapeMedium> tape = ImageTape(dir.path());
  std::vector<std::string> names;
  OpenStatus st;
  std::string error;
  for (int i = 1; auto f = tape->Open(i, &st, &error); ++i) names.push_back(f->name());
  EXPECT_THAT(names, ElementsAre("1.tar", "2.tar", "10.tar", "vol9.tgz", "vol09b", "vol10.tgz"));
}

// A tape image is read through the host file layer: its fault seam makes
// the listing, the open and the reads of a tape file fail as a failing
// disk would, so that each failure reaches the report.
TEST(ImageTape, FailuresThroughTheFaultSeam) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  kxp::testing::TempDir dir;
  std::filesystem::create_directory(dir / "tape");
  kxp::testing::WriteFile(dir / "tape/01.tar", "one");
  kxp::testing::WriteFile(dir / "tape/02.tar", "two");
  OpenStatus st;
  std::string error;
  {
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("read:01.tar,open:02.tar"));
    std::unique_ptr<TapeMedium> tape = ImageTape(dir / "tape");
    auto first = tape->Open(1, &st, &error);
    ASSERT_TRUE(first);
    unsigned char buf[16];
    EXPECT_EQ(first->Read(buf, sizeof buf), -1);
    EXPECT_EQ(first->error(), "Input/output error");
    EXPECT_FALSE(tape->Open(2, &st, &error));
    EXPECT_EQ(st, OpenStatus::kUnreadable);
    EXPECT_EQ(error, "cannot open " + (dir / "tape/02.tar") + ": Input/output error");
  }
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:tape"));
  EXPECT_FALSE(ImageTape(dir / "tape")->Open(1, &st, &error));
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_EQ(error, "cannot list the tape image " + (dir / "tape") + ": Input/output error");
}

TEST(ImageTape, NameLessComparesDigitRunsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"2.tar", "10.tar", true},
      {"10.tar", "2.tar", false},
      {"a9", "a10", true},
      {"a10", "a9", false},
      {"a", "a1", true},
      {"a1", "a", false},
      {"1.tar", "01.tar", false},
      {"01.tar", "1.tar", true},  // equal numbers: byte order
      {"x2y10", "x2y9", false},
      {"x2y9", "x2y10", true},
      {"B", "a", true},
      {"99999999999999999999", "100000000000000000000", true},  // beyond 64 bits
      {"0", "00", true},
      {"abc", "abc", false},
      {"9.tar", "a.tar", true},
  };
  for (const Case& c : cases) EXPECT_EQ(NameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ImageTape, MissingDirectoryIsAnError) {
  kxp::testing::TempDir dir;
  std::unique_ptr<TapeMedium> tape = ImageTape(dir / "gone");
  OpenStatus st;
  std::string error;
  EXPECT_EQ(tape->Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_THAT(error, HasSubstr("cannot list the tape image " + dir.path() + "/gone"));
}

// ---- SIMH images -----------------------------------------------------------------

struct SimhFixture {
  kxp::testing::TempDir dir;
  std::string path = dir / "tape.tap";
  std::unique_ptr<TapeMedium> tape;
  explicit SimhFixture(const std::string& bytes) {
    kxp::testing::WriteFile(path, bytes);
    tape = SimhTape(path);
  }
};

TEST(SimhTape, ReadsTapeFilesBetweenMarksInAnyOrder) {
  const std::string one(25000, 'a');
  std::string two;
  for (int i = 0; i < 3001; ++i) two += static_cast<char>('0' + i % 10);
  const std::string three = "odd";
  SimhWriter w;
  w.File(one).Gap().File(two, 999).Gap().Gap();
  w.Record(three).Mark().End();
  SimhFixture f(w.bytes);
  const std::string files[] = {one, two, three};
  OpenStatus st;
  std::string error;
  for (int i : {3, 1, 2, 3, 1}) {
    auto file = f.tape->Open(i, &st, &error);
    ASSERT_EQ(st, OpenStatus::kOk) << i << error;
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
  EXPECT_EQ(file->Skip(4086 + 4096 * 3 + 5), 4086u + 4096 * 3 + 5);  // to inside a record
  ASSERT_EQ(file->Read(buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), data.substr(4096 * 4 + 5, 3));
  // The size before the file is read to its end, and a skip stops there.
  EXPECT_EQ(file->size(), data.size());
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
  auto le = [](uint32_t v) { return SimhWriter().Length(v).bytes; };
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
    SimhFixture f(c.bytes);
    OpenStatus st;
    std::string error;
    // Twice: in turn, then the last first (from the image's start again).
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < c.files.size(); ++i) {
        const size_t k = round == 0 ? i : c.files.size() - 1 - i;
        auto file = f.tape->Open(static_cast<int>(k + 1), &st, &error);
        EXPECT_EQ(st, c.files[k].status) << "file " << k + 1;
        if (st == OpenStatus::kOk) {
          ASSERT_NE(file, nullptr);
          EXPECT_EQ(ReadAll(*file), c.files[k].text) << "file " << k + 1;
        } else {
          EXPECT_EQ(file, nullptr);
          EXPECT_EQ(error, c.files[k].text) << "file " << k + 1;
        }
      }
    }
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
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("read:tape.tap"));
    OpenStatus st;
    std::string error;
    EXPECT_EQ(f.tape->Open(1, &st, &error), nullptr);
    EXPECT_EQ(st, OpenStatus::kUnreadable);
    EXPECT_EQ(error, "read error: Input/output error");
  }
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:tape.tap"));
  std::unique_ptr<TapeMedium> tape = SimhTape(f.path);
  OpenStatus st;
  std::string error;
  EXPECT_EQ(tape->Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_THAT(error, HasSubstr("cannot open " + f.path + ": "));
}

TEST(OpenTape, PathDecidesTheKind) {
  kxp::testing::TempDir dir;
  kxp::testing::WriteFile(dir / "file.tar", "x");
  std::string error;
  EXPECT_NE(OpenTape(dir.path(), 0, &error), nullptr);
  EXPECT_THAT(error, IsEmpty());
  EXPECT_EQ(OpenTape(dir / "nst0", 0, &error), nullptr);
  EXPECT_EQ(error, "cannot open " + dir.path() + "/nst0: No such file or directory");
  // A regular file is a SIMH image, whatever it holds.
  std::unique_ptr<TapeMedium> simh = OpenTape(dir / "file.tar", 0, &error);
  ASSERT_NE(simh, nullptr);
  OpenStatus simh_status;
  EXPECT_EQ(simh->Open(1, &simh_status, &error), nullptr);
  EXPECT_EQ(error, "no SIMH tape image: length at byte 0 cut off");
  EXPECT_EQ(OpenTape("/dev/full/x", 0, &error), nullptr);
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(OpenTape(dir / "fifo", 0, &error), nullptr);
  // A character device that is no tape drive fails at its first operation.
  std::unique_ptr<TapeMedium> null_tape = OpenTape("/dev/null", 0, &error);
  ASSERT_NE(null_tape, nullptr);
  OpenStatus st;
  EXPECT_EQ(null_tape->Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_THAT(error, HasSubstr("cannot rewind the tape: "));
}

}  // namespace
}  // namespace kxp::tape
