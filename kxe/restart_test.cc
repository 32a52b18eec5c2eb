#include "kxe/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/console_testing.h"
#include "kxe/warning_box.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

TEST(RestartMarker, States) {
  EXPECT_TRUE(IsFresh(""));
  EXPECT_FALSE(IsFresh(FirstVolumeMarker()));
  EXPECT_TRUE(IsFirstVolume(FirstVolumeMarker()));
  EXPECT_FALSE(IsFirstVolume("LABEL01    "));
}

TEST(RestartMarker, SkipRule) {
  const Text marker("LABEL02    ");
  EXPECT_TRUE(SkipRecord(marker, "LABEL01    "));
  EXPECT_TRUE(SkipRecord(marker, "LABEL02    "));
  EXPECT_FALSE(SkipRecord(marker, "LABEL03    "));
  // A marker read from a shorter line still orders as a prefix.
  EXPECT_TRUE(SkipRecord("LABEL02", "LABEL01    "));
  EXPECT_FALSE(SkipRecord("LABEL02", "LABEL02    "));
  EXPECT_FALSE(SkipRecord("", "LABEL01    "));
  EXPECT_FALSE(SkipRecord(FirstVolumeMarker(), "           "));
}

TEST(VolumeFile, WrittenAndReadBack) {
  TempDir dir;
  const Text path = VolumeFilePath(Text(dir.path() + "/"));
  EXPECT_EQ(ReadVolumeFile(path), std::nullopt);
  ASSERT_TRUE(WriteVolumeFile(path, "DISK1      "));
  EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK1      \n");
  EXPECT_EQ(ReadVolumeFile(path), Text("DISK1      "));
  ASSERT_TRUE(WriteVolumeFile(path, "DISK2      "));  // rewritten whole
  EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK2      \n");
}

TEST(VolumeFile, FirstLineCutTo11) {
  TempDir dir;
  const Text path = VolumeFilePath(Text(dir.path() + "/"));
  struct {
    const char* content;
    std::optional<Text> marker;
  } cases[] = {
      {"ABCDEFGHIJKLMNOP\r\nSECOND\r\n", Text("ABCDEFGHIJK")},
      {"LABEL02", Text("LABEL02")},
      {"\nLABEL02\n", Text("")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    WriteFile(dir / kVolumeFileName, c.content);
    EXPECT_EQ(ReadVolumeFile(path), c.marker) << c.content;
  }
}

TEST(VolumeFile, LinkAtTheNameNotWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "victim", "keep\n");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / kVolumeFileName).c_str()), 0);
  EXPECT_FALSE(WriteVolumeFile(VolumeFilePath(Text(dir.path() + "/")), "DISK1      "));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep\n");
}

TEST(WarningBox, Centring) {
  EXPECT_EQ(CentredInBox("AB").view(), std::string(36, ' ') + "AB" + std::string(36, ' '));
  EXPECT_EQ(CentredInBox("ABC").view(), std::string(35, ' ') + "ABC" + std::string(36, ' '));
  const std::string long_text(80, 'L');
  EXPECT_EQ(CentredInBox(Text(long_text)), Text(long_text));
}

TEST(RestartBox, LastCompletedAndFirstVolume) {
  ConsoleTestRig rig;
  ShowRestartBox("DISK1      ");
  const int top = Console().current_line - 4;
  EXPECT_EQ(rig.Text(top, 2, 78), std::string(78, '*'));
  EXPECT_EQ(rig.Text(top + 1, 2, 78), "* " + CentredInBox(kRestartWarning).str() + " *");
  EXPECT_EQ(rig.Text(top + 2, 2, 78),
            "* " + CentredInBox("Last completed : DISK1      ").str() + " *");
  EXPECT_EQ(rig.Text(top + 3, 2, 78), std::string(78, '*'));
  EXPECT_EQ(rig.Attr(top + 2, 79), kAttrWhiteOnRed);
  EXPECT_EQ(rig.Attr(top, 2), kAttrWhiteOnRed);
  ShowRestartBox(FirstVolumeMarker());
  EXPECT_EQ(rig.Text(Console().current_line - 2, 4, 74), CentredInBox(kRestartAtFirst).str());
}

}  // namespace
}  // namespace kxp::kxe
