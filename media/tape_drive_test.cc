// A tape on a drive, through the fake drive of tape_testing.h.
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

}  // namespace
}  // namespace kxp::tape
