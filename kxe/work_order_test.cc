#include "kxe/work_order.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/console_testing.h"
#include "kxe/labels.h"
#include "kxe/work_file.h"
#include "msort/msort.h"
#include "msort/msort_testing.h"
#include "platform/filelock.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

std::string Work(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string bytes;
  for (const auto& [name, label] : records) {
    WorkImage image = EncodeWork({Text(name), Text(label)});
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  return bytes;
}

std::vector<std::string> Labels(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t i = 0; i + kWorkRecordSize <= bytes.size(); i += kWorkRecordSize)
    out.push_back(DecodeWork(reinterpret_cast<const uint8_t*>(bytes.data() + i)).VolumeLabel.str());
  return out;
}

struct OrderTest : ::testing::Test {
  TempDir dir;
  KxeSettings settings;
  ConsoleTestRig rig;
  msort::ScopedSortState sort_state;
  OrderTest() { settings.temp_dir = Text(dir.path() + "/"); }
  std::string path() const { return dir / kWorkFileName; }
};

// By the label in the form the diskette pass compares it (bytes 0 as
// blanks, filled to 11, upper case), in byte order: the records of one
// diskette stand together, and the restart's skip rule, which takes every
// label up to the last completed one as done, skips only diskettes that
// were done ("disk1" sorted by its bytes would come after "DISK2" and be
// skipped after a restart behind DISK2).
TEST_F(OrderTest, ByNormalizedLabel) {
  WriteFile(path(), Work({{"A", "DISK2"},
                          {"B", "DISK10"},
                          {"C", "\xE1LPHA"},
                          {"D", "disk1"},
                          {"E", std::string("DISK1\0", 6)},
                          {"F", "Disk0"},
                          {"G", ""},
                          {"H", "DISK1"}}));
  settings.selected_count = 8;
  OrderWorkFile(settings);
  std::vector<std::string> normalized;
  for (const std::string& label : Labels(ReadFile(path())))
    normalized.push_back(NormalizeLabel(Text(label)).str());
  EXPECT_EQ(normalized, (std::vector<std::string>{"           ", "DISK0      ", "DISK1      ",
                                                  "DISK1      ", "DISK1      ", "DISK10     ",
                                                  "DISK2      ", "\xE1LPHA      "}));
}

// The ordered file replaces the work file whole, and the run's lock goes
// with it: another run sharing the temp directory still finds it in use.
TEST_F(OrderTest, TheLockMovesToTheOrderedFile) {
  WriteFile(path(), Work({{"A", "DISK2"}, {"B", "DISK1"}}));
  ASSERT_EQ(filelock::LockWorkFile(path(), settings.work_file_lock).status,
            filelock::LockStatus::kLocked);
  settings.selected_count = 2;
  OrderWorkFile(settings);
  EXPECT_EQ(Labels(ReadFile(path())), (std::vector<std::string>{"DISK1", "DISK2"}));
  filelock::FileLock other;
  EXPECT_EQ(filelock::LockWorkFile(path(), other).status, filelock::LockStatus::kInUse);
  settings.work_file_lock.Release();
  EXPECT_EQ(filelock::LockWorkFile(path(), other).status, filelock::LockStatus::kLocked);
  // Nothing is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(OrderTest, ManyRecordsThroughRuns) {
  // A small pool makes the sort write runs; every record must come back.
  msort::ScopedSortState small(64 * 1024, 0);
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 20000; ++i)
    records.push_back({"F" + std::to_string(i), "L" + std::to_string((i * 7919) % 1000)});
  WriteFile(path(), Work(records));
  settings.selected_count = 20000;
  OrderWorkFile(settings);
  std::vector<std::string> labels = Labels(ReadFile(path()));
  ASSERT_EQ(labels.size(), 20000u);
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
}

TEST_F(OrderTest, Failures) {
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings); }).message, kSortOpenError);

  const std::string unsorted = Work({{"A", "B"}, {"B", "A"}});
  WriteFile(path(), unsorted);
  settings.selected_count = 1;  // fewer than the file holds
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings); }).message, kSortElementError);

  // Runs that find no disk space: the work file stays in database order.
  msort::ScopedSortState small(64 * 1024, 0);
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 20000; ++i) records.push_back({"F", "L" + std::to_string(20000 - i)});
  const std::string big = Work(records);
  WriteFile(path(), big);
  settings.selected_count = 20000;
  msort::Hooks().free_space = 0;
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings); }).message, kSortError);
  EXPECT_EQ(ReadFile(path()), big);
}

}  // namespace
}  // namespace kxp::kxe
