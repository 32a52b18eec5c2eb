#include "kxt/tape_command.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp::kxt {
namespace {

TEST(TapeCommand, Arguments) {
  EXPECT_EQ(VolumeListArguments(), "SEARCH /P /S");
  EXPECT_EQ(VolumeContentsArguments(1), "SEARCH \\*.* /P /S /V=1");
  EXPECT_EQ(VolumeContentsArguments(10), "SEARCH \\*.* /P /S /V=10");
  EXPECT_EQ(VolumeContentsArguments(999), "SEARCH \\*.* /P /S /V=999");
}

TEST(TapeCommand, CommandLineAndFiles) {
  struct Case {
    const char* program;
    const char* temp_dir;
    const char* want;
  } cases[] = {
      {"TAPE.EXE", "", "TAPE.EXE SEARCH /P /S >KXT$$$$$.TAP"},
      {"C:\\TAPE\\TAPE.EXE", "D:\\TMP\\", "C:\\TAPE\\TAPE.EXE SEARCH /P /S >D:\\TMP\\KXT$$$$$.TAP"},
      {"TAPE.EXE", "E:", "TAPE.EXE SEARCH /P /S >E:KXT$$$$$.TAP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TapeCommandLine(c.program, VolumeListArguments(), c.temp_dir), c.want) << c.want;
  }
  EXPECT_EQ(TapeReportPath("C:\\T\\"), "C:\\T\\KXT$$$$$.TAP");
  EXPECT_EQ(TapeSwapPath(""), "KXT$$$$$.SWP");
  EXPECT_EQ(TapeSwapPath("S:\\"), "S:\\KXT$$$$$.SWP");
}

TEST(TapeCommand, ArgumentsCutTo127) {
  std::string long_args(200, 'A');
  Text line = TapeCommandLine("T", Text(long_args), "");
  EXPECT_EQ(line.str(), "T " + std::string(127, 'A') + " >KXT$$$$$.TAP");
}

TEST(TapeCommand, CommandLineCutAt255) {
  std::string program(120, 'P');
  std::string temp(60, 'D');
  Text line = TapeCommandLine(Text(program), Text(std::string(127, 'A')), Text(temp));
  EXPECT_EQ(line.length(), 255);
  EXPECT_EQ(line.view().substr(0, 122), program + " A");
}

TEST(TapeCommand, RunInfoCutTo70) {
  EXPECT_EQ(TapeRunInfo("TAPE.EXE"), "TAPE.EXE executing, please wait ...");
  std::string path = "C:\\" + std::string(50, 'X') + "\\TAPE.EXE";
  Text info = TapeRunInfo(Text(path));
  EXPECT_EQ(info.length(), 70);
  EXPECT_EQ(info.str(), (path + " executing, please wait ...").substr(0, 70));
}

TEST(TapeCommand, FourteenKeystrokes) {
  std::string keys = TapeKeystrokes();
  ASSERT_EQ(keys.size(), 14u);
  for (size_t i = 0; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i], '\r');
    EXPECT_EQ(keys[i + 1], '\n');
  }
}

}  // namespace
}  // namespace kxp::kxt
