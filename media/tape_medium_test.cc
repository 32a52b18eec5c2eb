// Which kind of tape a path is.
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

using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
