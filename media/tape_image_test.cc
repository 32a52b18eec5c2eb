// A tape image directory: its files, their order, its failures.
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ImageTape, RegularFilesInNameOrder) {
  kxp::testing::TempDir dir;
  kxp::testing::WriteFile(dir / "b.tar", "BB");
  kxp::testing::WriteFile(dir / "B.tar", "upper");  // 'B' < 'a' in byte order
  kxp::testing::WriteFile(dir / "a10", "a10");
  kxp::testing::WriteFile(dir / ".hidden", "no");
  // By name "a5" would come before "a10", so a directory wrongly counted would shift the indexes
  // checked below.
  std::filesystem::create_directory(dir / "a5");
  // The link is listed under its own name but yields the contents of its target, "BB".
  std::filesystem::create_symlink(dir / "b.tar", dir / "c-link");
  ::utimensat(AT_FDCWD, (dir / "a10").c_str(),
              std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{700000000, 0}}.data(), 0);
  // Made only after the directory is filled, since the medium lists it once, when constructed.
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
  // The loop stops at any null file; this tells the end of the tape from a file that could not be
  // opened.
  EXPECT_EQ(st, OpenStatus::kNoSuchFile);
  EXPECT_THAT(names, ElementsAre("B.tar", "a10", "b.tar", "c-link"));
  EXPECT_THAT(contents, ElementsAre("upper", "a10", "BB", "BB"));
  auto f = tape->Open(2, &st, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->mtime(), std::time_t{700000000});
  // Skipping moves the read position: past the "a" of "a10", the rest reads as "10".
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
  // Plain byte order would give 1, 10, 2 and put "vol09b" first among the vol names. Here 9 and 09
  // are equal numbers, so '.' against 'b' decides and "vol9.tgz" comes before "vol09b".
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
  // The expectations below rest on injected faults, so a build without the seam has nothing to
  // check.
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  kxp::testing::TempDir dir;
  std::filesystem::create_directory(dir / "tape");
  kxp::testing::WriteFile(dir / "tape/01.tar", "one");
  kxp::testing::WriteFile(dir / "tape/02.tar", "two");
  OpenStatus st;
  std::string error;
  {
    // The rules hit different stages: 01.tar opens and fails only when read, while 02.tar fails in
    // Open(). The inner block ends these faults before the next set is installed.
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("read:01.tar,open:02.tar"));
    std::unique_ptr<TapeMedium> tape = ImageTape(dir / "tape");
    auto first = tape->Open(1, &st, &error);
    ASSERT_TRUE(first);
    unsigned char buf[16];
    EXPECT_EQ(first->Read(buf, sizeof buf), -1);
    EXPECT_EQ(first->error(), "Input/output error");
    // The listing succeeded, so the second file is known to exist: the status is kUnreadable,
    // which does not rule out later files.
    EXPECT_FALSE(tape->Open(2, &st, &error));
    EXPECT_EQ(st, OpenStatus::kUnreadable);
    EXPECT_EQ(error, "cannot open " + (dir / "tape/02.tar") + ": Input/output error");
  }
  // Now the directory itself fails. The listing runs while the medium is built, but the failure
  // shows only at Open(), as kError.
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:tape"));
  EXPECT_FALSE(ImageTape(dir / "tape")->Open(1, &st, &error));
  EXPECT_EQ(st, OpenStatus::kError);
  EXPECT_EQ(error, "cannot list the tape image " + (dir / "tape") + ": Input/output error");
}

// Several pairs stand in both directions, and "abc" is compared with itself, because sorting needs
// a strict order: two names may never each be less than the other. The pair beyond 64 bits is
// settled by digit count, 20 against 21.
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
  // EXPECT_EQ goes on after a mismatch, so one run shows every wrong pair by name.
  for (const Case& c : cases) EXPECT_EQ(NameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// ImageTape() still returns a medium for a missing directory. The status has to be kError, not
// kNoSuchFile, or a mistyped path would look like an empty tape.
TEST(ImageTape, MissingDirectoryIsAnError) {
  kxp::testing::TempDir dir;
  std::unique_ptr<TapeMedium> tape = ImageTape(dir / "gone");
  OpenStatus st;
  std::string error;
  EXPECT_EQ(tape->Open(1, &st, &error), nullptr);
  EXPECT_EQ(st, OpenStatus::kError);
  // Only the start of the message is fixed here; the system's reason follows the path.
  EXPECT_THAT(error, HasSubstr("cannot list the tape image " + dir.path() + "/gone"));
}

// ---- SIMH images -----------------------------------------------------------------

}  // namespace
}  // namespace kxp::tape
