#include "kxe/volume_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_testing.h"
#include "kxe/work_file.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

using kxp::testing::TempDir;
using kxp::testing::WriteFile;

struct VolumeListTest : ::testing::Test {
  TempDir dir;
  KxeSettings settings;
  ConsoleTestRig rig;
  VolumeListTest() { settings.control.temp_dir = std::string(dir.path() + "/"); }
  void Labels(const std::vector<std::string>& labels) {
    std::string bytes;
    for (const std::string& label : labels) {
      WorkImage image = EncodeWork({Text("F.TXT"), Text(label)});
      bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
    }
    WriteFile(dir / kWorkFileName, bytes);
  }
};

TEST_F(VolumeListTest, FiveALineThenTheRest) {
  Labels({"L1", "L1", "L2", "L3", "L4", "L5", "L5", "L6"});
  ShowVolumeList(settings);
  const int first = Console().current_line - 2;
  EXPECT_EQ(rig.Text(first, 2, 18), kVolumesToUse);
  EXPECT_EQ(rig.Attr(first, 2), kAttrCyan);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rig.Text(first, 20 + 12 * i, 12), "L" + std::to_string(i + 1) + "          ");
    EXPECT_EQ(rig.Attr(first, 20 + 12 * i), kAttrLightCyan);
  }
  EXPECT_EQ(rig.Row(first + 1), " " + std::string(18, ' ') + "L6");
  EXPECT_EQ(rig.Text(first + 2, 2, 78), std::string(78, '-'));
}

TEST_F(VolumeListTest, OneLabelNulsAsBlanksAndRecurringLabels) {
  Labels({std::string("disk1\0\0", 7)});
  ShowVolumeList(settings);
  int row = Console().current_line - 1;
  EXPECT_EQ(rig.Row(row), " Volumes to use  : disk1");
  EXPECT_EQ(rig.Text(row, 20, 11), "disk1      ");

  // A work file left in database order lists a label again after another.
  Labels({"A", "B", "A"});
  ShowVolumeList(settings);
  row = Console().current_line - 1;
  EXPECT_EQ(rig.Text(row, 20, 35), "A           B           A          ");
}

TEST_F(VolumeListTest, MissingOrBrokenWorkFile) {
  EXPECT_EQ(rig.ExpectStop([&] { ShowVolumeList(settings); }).message, kVolumeListError);
  if (hostfs::kFaultSeamBuilt) {
    Labels({"A"});
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kRead, kWorkFileName, 1, false}});
    EXPECT_EQ(rig.ExpectStop([&] { ShowVolumeList(settings); }).message, kVolumeListError);
  }
}

// The work file holds size / 25 records: the bytes of a record cut short
// (a write that met a full disk) are not one, and the whole ones before
// them are the plan a resumed run carries out.
TEST_F(VolumeListTest, PartialLastRecordIsNoRecord) {
  Labels({"A", "B"});
  std::string bytes = kxp::testing::ReadFile(dir / kWorkFileName);
  WriteFile(dir / kWorkFileName, bytes.substr(0, 25 + 10));
  ShowVolumeList(settings);
  EXPECT_EQ(rig.Text(Console().current_line - 1, 20, 11), "A          ");
}

}  // namespace
}  // namespace kxp::kxe
