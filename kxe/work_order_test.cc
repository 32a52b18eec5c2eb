#include "kxe/work_order.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "console/console_testing.h"
#include "kxe/chosen_names.h"
#include "kxe/labels.h"
#include "kxe/pass_journal.h"
#include "kxe/restart.h"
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

// The chosen entries' file for the same records (DtaRecords, the size
// telling them apart).
std::string Chosen(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string bytes;
  int32_t n = 0;
  for (const auto& [name, label] : records) {
    DtaRecord r;
    r.SetFileName(name);
    r.SetVolumeLabel(label);
    r.FileSize = n++;
    DtaImage image = EncodeDta(r);
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  return bytes;
}

// Whether the chosen entries' file stands record for record beside the
// work file.
bool ChosenFitsWork(const std::string& chosen, const std::string& work) {
  if (chosen.size() / kDtaRecordSize != work.size() / kWorkRecordSize) return false;
  for (size_t i = 0; i < work.size() / kWorkRecordSize; ++i) {
    if (!ChosenMatchesWork(reinterpret_cast<const uint8_t*>(chosen.data() + i * kDtaRecordSize),
                           reinterpret_cast<const uint8_t*>(work.data() + i * kWorkRecordSize)))
      return false;
  }
  return true;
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
  KxeRun run;
  ConsoleTestRig rig;
  msort::ScopedSortState sort_state;
  OrderTest() { settings.control.temp_dir = std::string(dir.path() + "/"); }
  std::string path() const { return dir / kWorkFileName; }
  std::string chosen() const { return dir / kChosenFileName; }
};

// By the label in the form the diskette pass compares it (bytes 0 as
// blanks, filled to 11, upper case), in byte order: the records of one
// diskette stand together, and the restart's skip rule, which takes every
// label up to the last completed one as done, skips only diskettes that
// were done ("disk1" sorted by its bytes would come after "DISK2" and be
// skipped after a restart behind DISK2).
TEST_F(OrderTest, ByNormalizedLabel) {
  WriteFile(chosen(), Chosen({{"A", "DISK2"},
                              {"B", "DISK10"},
                              {"C", "\xE1LPHA"},
                              {"D", "disk1"},
                              {"E", std::string("DISK1\0", 6)},
                              {"F", "Disk0"},
                              {"G", ""},
                              {"H", "DISK1"}}));
  run.selected_count = 8;
  OrderWorkFile(settings, run);
  std::vector<std::string> normalized;
  for (const std::string& label : Labels(ReadFile(path())))
    normalized.push_back(NormalizeLabel(Text(label)).str());
  EXPECT_EQ(normalized, (std::vector<std::string>{"           ", "DISK0      ", "DISK1      ",
                                                  "DISK1      ", "DISK1      ", "DISK10     ",
                                                  "DISK2      ", "\xE1LPHA      "}));
  EXPECT_TRUE(ChosenFitsWork(ReadFile(chosen()), ReadFile(path())));
}

// The ordered file replaces the work file whole, and the run's lock goes
// with it: another run sharing the temp directory still finds it in use.
// Beside it the chosen entries and their full names stand in its order,
// under a new plan number, and an old plan's pass journal is gone.
TEST_F(OrderTest, TheLockMovesToTheOrderedFile) {
  WriteFile(path(), "");
  WriteFile(chosen(), Chosen({{"A", "DISK2"}, {"B", "DISK1"}}));
  WriteFile(dir / kJournalFileName, "an old plan's journal");
  run.chosen_names = {{1, "a long name", 0, 7}, {2, "", 0, 0}};
  ASSERT_EQ(filelock::LockWorkFile(path(), run.work_file_lock).status,
            filelock::LockStatus::kLocked);
  run.selected_count = 2;
  OrderWorkFile(settings, run);
  EXPECT_EQ(Labels(ReadFile(path())), (std::vector<std::string>{"DISK1", "DISK2"}));
  filelock::FileLock other;
  EXPECT_EQ(filelock::LockWorkFile(path(), other).status, filelock::LockStatus::kInUse);
  run.work_file_lock.Release();
  EXPECT_EQ(filelock::LockWorkFile(path(), other).status, filelock::LockStatus::kLocked);
  // Nothing is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3u);
  std::optional<ChosenNames> names = ReadChosenNames(settings.control.temp_dir);
  ASSERT_TRUE(names);
  EXPECT_NE(names->plan, 0u);
  EXPECT_EQ(names->names, (std::vector<ChosenName>{{2, "", 0, 0}, {1, "a long name", 0, 7}}));
  EXPECT_TRUE(ChosenFitsWork(ReadFile(chosen()), ReadFile(path())));
}

TEST_F(OrderTest, ManyRecordsThroughRuns) {
  // A small pool makes the sort write runs; every record must come back.
  msort::ScopedSortState small(64 * 1024, 0);
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 20000; ++i)
    records.push_back({"F" + std::to_string(i), "L" + std::to_string((i * 7919) % 1000)});
  WriteFile(chosen(), Chosen(records));
  run.selected_count = 20000;
  OrderWorkFile(settings, run);
  std::vector<std::string> labels = Labels(ReadFile(path()));
  ASSERT_EQ(labels.size(), 20000u);
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  EXPECT_TRUE(ChosenFitsWork(ReadFile(chosen()), ReadFile(path())));
}

TEST_F(OrderTest, Failures) {
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings, run); }).message, kSortOpenError);

  WriteFile(path(), "");
  const std::string unsorted = Chosen({{"A", "B"}, {"B", "A"}});
  WriteFile(chosen(), unsorted);
  run.selected_count = 1;  // fewer than the file holds
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings, run); }).message, kSortElementError);

  // Runs that find no disk space: the work file stays empty, no plan to
  // resume in database order.
  msort::ScopedSortState small(64 * 1024, 0);
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 20000; ++i) records.push_back({"F", "L" + std::to_string(20000 - i)});
  const std::string big = Chosen(records);
  WriteFile(chosen(), big);
  run.selected_count = 20000;
  msort::Hooks().free_space = 0;
  EXPECT_EQ(rig.ExpectStop([&] { OrderWorkFile(settings, run); }).message, kSortError);
  EXPECT_EQ(ReadFile(path()), "");
  EXPECT_EQ(ReadFile(chosen()), big);
}

// A work file an older run left in database order is ordered before it is
// resumed, from the first diskette: its completed diskettes are no prefix
// of the ordered file, and the skip rule would drop chosen entries.
TEST_F(OrderTest, AResumedWorkFileOutOfOrder) {
  const std::string unordered = Work({{"A", "DISK3"}, {"B", "DISK1"}, {"C", "DISK2"}});
  WriteFile(path(), unordered);
  WriteFile(chosen(), Chosen({{"X", "DISK1"}}));
  WriteFile(dir / kChosenNamesFileName, EncodeChosenNames({7, {ChosenName{}}}));
  WriteFile(dir / kJournalFileName, "the journal of the file in its old order");
  EXPECT_FALSE(WorkFileInOrder(path()));
  run.restart_marker = "DISK3      ";
  OrderResumedWorkFile(settings, run);
  EXPECT_EQ(Labels(ReadFile(path())), (std::vector<std::string>{"DISK1", "DISK2", "DISK3"}));
  EXPECT_TRUE(WorkFileInOrder(path()));
  EXPECT_EQ(run.restart_marker, FirstVolumeMarker());
  EXPECT_FALSE(kxp::testing::Exists(chosen()));
  EXPECT_FALSE(kxp::testing::Exists(dir / kChosenNamesFileName));
  EXPECT_FALSE(kxp::testing::Exists(dir / kJournalFileName));
}

}  // namespace
}  // namespace kxp::kxe
