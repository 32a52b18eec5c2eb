/*
 * Runs ChooseDatabase against a temporary directory that stands in for drive D, with typed keys
 * and a screen the tests can read back. Each outcome is checked by the resulting paths, the cells
 * drawn and the stop row. Stops and successes share one helper each, and the stop row tells the
 * two apart: 5 before the frame, 23 after it.
 */
#include "console/chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/console_testing.h"
#include "platform/hostfs.h"
#include "tests/testutil/testutil.h"
#include "ui/picklist.h"

namespace kxp {
namespace {

using ::kxp::testing::ScopedCwd;
using ::kxp::testing::ScopedEnv;
using ::kxp::testing::TempDir;
using ::kxp::testing::WriteFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Char and Attr take the row first, then the column, both counted from 1.
class ChooserTest : public ::testing::Test {
 protected:
  DatabaseChoice Choice(const char* base, const char* file = "") {
    DatabaseChoice c;
    c.base_location = base;
    c.database_file = file;
    return c;
  }

  void ExpectFrameDrawn(ConsoleTestRig& rig) {
    EXPECT_EQ(rig.Char(5, 1), kFrameUpperLeft);
    EXPECT_EQ(rig.Char(22, 80), kFrameLowerRight);
    EXPECT_EQ(rig.Char(12, 1), kFrameVertical);
    EXPECT_EQ(rig.Attr(5, 1), kAttrCyan);
    EXPECT_EQ(Console().stop_row, 23);
  }

  // A stop before the frame: the message on row 5, no frame.
  void ExpectStopOnRow5(ConsoleTestRig& rig, DatabaseChoice& c, const char* message) {
    ProgramEnd end = rig.ExpectStop([&] { ChooseDatabase(c); });
    EXPECT_EQ(end.message, message);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(rig.Row(5), message);
    EXPECT_EQ(rig.Attr(5, 1), kAttrLightRed);
    // The frame's lower left corner would be here, so a blank shows that the stop came before the
    // frame was drawn.
    EXPECT_EQ(rig.Char(22, 1), ' ');
    EXPECT_EQ(Console().stop_row, 5);
  }

  // Must be declared before drive_d_, whose initializer uses its path; destruction in reverse
  // order then ends the drive mapping before the directory goes.
  TempDir dir_;  // drive D
  ScopedEnv drive_d_{"KXP_DRIVE_D", dir_.path()};
};

TEST_F(ChooserTest, NoDatabaseStops) {
  ConsoleTestRig rig;
  WriteFile(dir_ / "NOTES.TXT", "x");
  std::filesystem::create_directory(dir_ / "DIR.DTA");  // not counted
  DatabaseChoice c = Choice("D:\\");
  ExpectStopOnRow5(rig, c, "No databases found !");
}

TEST_F(ChooserTest, MissingBaseLocationFindsNothing) {
  ConsoleTestRig rig;
  DatabaseChoice c = Choice("D:\\NOWHERE");
  ExpectStopOnRow5(rig, c, "No databases found !");
}

TEST_F(ChooserTest, OnlyDatabaseIsTakenWithoutAList) {
  ConsoleTestRig rig;
  // The host name is in lower case and the DOS path below in upper case, so this also covers a
  // lookup that ignores case.
  std::filesystem::create_directories(dir_ / "db");
  WriteFile(dir_ / "db/MAIN.DTA", "x");
  // Does not match *.DTA, so the directory still counts as having one database.
  WriteFile(dir_ / "db/MAIN.SUM", "x");
  std::filesystem::create_directory(dir_ / "db/OLD.DTA");  // a directory does not count
  DatabaseChoice c = Choice("D:\\DB");
  ChooseDatabase(c);
  EXPECT_EQ(c.base_location, "D:\\DB\\MAIN.DTA");
  EXPECT_EQ(c.database_file, "MAIN.DTA");
  EXPECT_EQ(c.base_name, "MAIN");
  ExpectFrameDrawn(rig);
  // The two edges and 78 blanks make up the full 80 columns: the frame is empty inside.
  EXPECT_EQ(rig.Row(7), std::string(1, static_cast<char>(kFrameVertical)) + std::string(78, ' ') +
                            static_cast<char>(kFrameVertical));
}

TEST_F(ChooserTest, NamedDatabaseIsTakenWithoutASearch) {
  struct Case {
    const char* base;
    const char* path;
  };
  // The directories do not exist: nothing is looked at.
  for (const Case& k :
       {Case{"D:\\NOWHERE", "D:\\NOWHERE\\ABC.DTA"}, Case{"", "ABC.DTA"}, Case{"D:", "D:ABC.DTA"},
        Case{"D:\\", "D:\\ABC.DTA"}, Case{"D:\\X\\", "D:\\X\\ABC.DTA"}}) {
    // A new rig for each case; on a shared screen the frame from an earlier case could satisfy the
    // checks of a later one.
    ConsoleTestRig rig;
    DatabaseChoice c = Choice(k.base, "ABC.DTA");
    ChooseDatabase(c);
    EXPECT_EQ(c.base_location, k.path);
    EXPECT_EQ(c.base_name, "ABC");
    ExpectFrameDrawn(rig);
  }
}

TEST_F(ChooserTest, TwoDatabasesShowTheListAndEscStops) {
  ConsoleTestRig rig;
  // One byte more than 2 * 1024, so the 3 expected in the size column shows rounding up.
  WriteFile(dir_ / "A.DTA", std::string(2049, 'a'));
  WriteFile(dir_ / "B.DTA", "b");
  // Keys are queued in advance, because ChooseDatabase waits for them and returns only when the
  // choice is over.
  rig.keys().Type(kKeyEsc);
  DatabaseChoice c = Choice("D:");
  ExpectStopOnRow5(rig, c, "Error on selection !");
  // The list was there: frame on rows 6..21 and the first entry marked.
  EXPECT_EQ(rig.Char(6, 2), kFrameUpperLeft);
  EXPECT_EQ(rig.Char(7, 3), kPickMarker);
  EXPECT_EQ(rig.Text(7, 4, 5), "A.DTA");
  EXPECT_EQ(rig.Text(7, 51, 9), "        3");
}

TEST_F(ChooserTest, ChoosingTheSecondClearsTheListAndDrawsTheFrame) {
  ConsoleTestRig rig;
  WriteFile(dir_ / "A.DTA", "a");
  WriteFile(dir_ / "B.DTA", "b");
  // The mark starts on A.DTA, so one step down reaches B.DTA.
  rig.keys().Type(kKeyDown);
  rig.keys().Type(kKeyEnter);
  DatabaseChoice c = Choice("D:\\");
  ChooseDatabase(c);
  EXPECT_EQ(c.base_location, "D:\\B.DTA");
  EXPECT_EQ(c.base_name, "B");
  // A picked database is reported through base_location and base_name alone; callers cannot rely
  // on database_file here.
  EXPECT_TRUE(c.database_file.empty());
  ExpectFrameDrawn(rig);
  // The list is gone.
  for (int row = 6; row <= 21; ++row) EXPECT_EQ(rig.Text(row, 2, 78), std::string(78, ' ')) << row;
}

TEST_F(ChooserTest, EmptyBaseLocationIsTheCurrentDirectory) {
  WriteFile(dir_ / "A.DTA", "a");
  // In lower case, to show that the mask finds it and that its spelling is kept in the result.
  WriteFile(dir_ / "b.dta", "b");
  std::optional<ScopedCwd> cwd(std::in_place, dir_.path());
  ConsoleTestRig rig(ConsoleTestRig::kLineMode);
  // Line mode takes the entry's number and a line end instead of arrow keys.
  rig.keys().TypeText("2\n");
  DatabaseChoice c = Choice("");
  ChooseDatabase(c);
  // The chosen entry's full path, as KXE hands it on.
  const std::optional<std::string> here = hostfs::CurrentDirectory(hostfs::CurrentDrive());
  cwd.reset();
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(c.base_location, *here + "\\b.dta");
  EXPECT_EQ(c.base_location.substr(0, 3), "C:\\");
  EXPECT_EQ(c.base_name, "b");
  const auto& lines = rig.terminal().lines;
  EXPECT_THAT(lines, Contains(StartsWith("  1  A.DTA ")));
  EXPECT_THAT(lines, Contains(StartsWith("  2  b.dta ")));
  EXPECT_THAT(lines, Contains(std::string(kPickPrompt)));
}

TEST(BaseNameOfTest, NamePartOnly) {
  EXPECT_EQ(BaseNameOf("D:\\DB\\MAIN.DTA"), "MAIN");
  EXPECT_EQ(BaseNameOf("C:X.DTA"), "X");
  EXPECT_EQ(BaseNameOf("X.DTA"), "X");
  // The only dot belongs to the directory, so the name must come back uncut.
  EXPECT_EQ(BaseNameOf("D:\\A.B\\NOEXT"), "NOEXT");
}

}  // namespace
}  // namespace kxp
