/*
 * Pins the exact strings of the tape command helpers, since the command interpreter and the tape
 * program take them literally. The tests follow a run: arguments, the command line with its report
 * path, the info line, the keystrokes, then the exit and error texts. Both length limits are
 * tested with input that exceeds them.
 */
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

// The temp directory is joined to the report name without a separator being added, so "E:" must
// give "E:KXT$$$$$.TAP".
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
  const std::string line = TapeCommandLine("T", Text(long_args), "");
  EXPECT_EQ(line, "T " + std::string(127, 'A') + " >KXT$$$$$.TAP");
}

// The paths whole: cut, the report would go to another file.
TEST(TapeCommand, CommandLinePathsWhole) {
  // Both paths are far longer than 127, while the arguments are exactly 127: the limit must apply
  // to the arguments alone.
  std::string program(300, 'P');
  std::string temp(300, 'D');
  const std::string line = TapeCommandLine(program, Text(std::string(127, 'A')), temp + "\\");
  EXPECT_EQ(line, program + " " + std::string(127, 'A') + " >" + temp + "\\KXT$$$$$.TAP");
}

TEST(TapeCommand, RunInfoCutTo70) {
  EXPECT_EQ(TapeRunInfo("TAPE.EXE"), "TAPE.EXE executing, please wait ...");
  // The path has 3 + 50 + 9 = 62 characters, so the cut at 70 falls inside the message and keeps
  // only " executi" of it.
  std::string path = "C:\\" + std::string(50, 'X') + "\\TAPE.EXE";
  Text info = TapeRunInfo(path);
  EXPECT_EQ(info.length(), 70);
  EXPECT_EQ(info.str(), (path + " executing, please wait ...").substr(0, 70));
}

TEST(TapeCommand, FourteenKeystrokes) {
  std::string keys = TapeKeystrokes();
  // ASSERT, not EXPECT: the loop reads keys[i + 1], which needs an even size.
  ASSERT_EQ(keys.size(), 14u);
  for (size_t i = 0; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i], '\r');
    EXPECT_EQ(keys[i + 1], '\n');
  }
}

TEST(TapeCommand, ExitInfo) {
  EXPECT_EQ(TapeExitInfo(0, 0), std::nullopt);
  EXPECT_EQ(TapeExitInfo(7, 0), Text("Tape-program exit code 7"));
  // A signal must be reported even though the status is 0.
  EXPECT_EQ(TapeExitInfo(0, 9), Text("Tape-program ended by signal 9"));
}

TEST(TapeCommand, ErrorLinesAreTheLastOnesWithText) {
  // The limit counts lines with text, from the end: of "1" to "7" with a limit of 5, "3" to "7"
  // remain in their order.
  struct Case {
    std::string output;
    int max;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 5, {}},
      {"one\ntwo", 5, {"one", "two"}},    // a last line without its end
      {"a\n\n  \nb\n\n", 5, {"a", "b"}},  // blank lines do not count
      {"1\n2\n3\n4\n5\n6\n7\n", 5, {"3", "4", "5", "6", "7"}},
      {"x\ty\r\n", 5, {"x y"}},                     // control characters as blanks
      {"gr\xC3\xBC\xC3\x9F\n", 1, {"gr\x81\xE1"}},  // UTF-8 to code page 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> got;
    for (const Text& t : TapeErrorLines(c.output, c.max)) got.push_back(t.str());
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
}  // namespace kxp::kxt
