#include "kxe/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console_testing.h"
#include "kxe/kxe_testing.h"
#include "kxe/stop.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

namespace tu = kxp::testing;

TEST(KxeStartup, UsageTextAndScreen) {
  std::vector<std::string> usage = KxeUsageText();
  // Lengths count the trailing blanks, so trimming a usage line fails here; the two zeros are
  // empty lines.
  const size_t lengths[] = {74, 74, 74, 0, 75, 62, 75, 75, 75, 75, 75, 75, 75, 0};
  ASSERT_EQ(usage.size(), std::size(lengths));
  for (size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(usage[i].size(), lengths[i]) << i;

  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram());
  EXPECT_EQ(rig.Text(2, 12, 42), "KXE  V  2.10   SHELVER <tm>  REMOVE files ");
  EXPECT_EQ(rig.screen().text_attr(), 7);
}

TEST(KxeStartup, DriveQuestion) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram());
  // The digit, the question mark and the line end are passed over; "b" is the first letter and is
  // stored in upper case as "B:\".
  rig.keys().TypeText("1?\nb");
  KxeSettings s;
  AskDisketteDrive(s);
  EXPECT_EQ(s.diskette_drive, "B:\\");
  EXPECT_EQ(rig.Text(6, 2, 38), "Enter the drive used for the diskettes");
  EXPECT_EQ(rig.Attr(6, 2), 3);
  EXPECT_EQ(rig.Text(6, 74, 6), "[A..Z]");
  EXPECT_EQ(rig.Attr(6, 74), 11);
  EXPECT_EQ(rig.Char(6, 80), ' ');  // the letter is not echoed
  EXPECT_EQ(rig.Text(7, 2, 78), std::string(78, '-'));
  EXPECT_EQ(rig.Attr(7, 2), 7);
  // AlertTune(3): three times 440, 550, 660 Hz.
  ASSERT_EQ(rig.tones().tones.size(), 9u);
  EXPECT_EQ(rig.tones().tones[0], (ToneEvent{440, 140}));
  EXPECT_EQ(rig.tones().tones[8], (ToneEvent{660, 140}));
}

class StartKxeTest : public ::testing::Test {
 protected:
  // Declaration order matters: dir_ must exist before cwd_ takes its path, and cwd_ is destroyed
  // before dir_. PATH names no usable directory, so SHELVER.EXE is found in the working directory
  // or not at all.
  StartKxeTest()
      : cwd_(dir_.path()),
        path_("PATH", "/nonexistent"),
        shlbase_("SHLBASE", nullptr),
        shelver_("SHELVER", nullptr),
        shlparm_("SHLPARM", nullptr) {
    std::filesystem::create_directory(dir_ / "db");
    tu::WriteFile(dir_ / "db/MAIN.DTA", "");
    tu::WriteFile(dir_ / "SHELVER.EXE", "");
  }

  // Runs the start-up with the stop routine in place; the stop's text, or
  // "" when it got through.
  std::string Start(const std::vector<std::string>& args) {
    // The guard must stand before StartKxe runs, because a stop in start-up goes through the stop
    // routine. It ends with this call, but settings_ and run_ keep their values for the test to
    // read.
    StopRoutineGuard guard(settings_, run_);
    return StopText([&] { StartKxe(args, settings_, run_); });
  }

  tu::TempDir dir_;
  tu::ScopedCwd cwd_;
  tu::ScopedEnv path_, shlbase_, shelver_, shlparm_;
  KxeSettings settings_;
  KxeRun run_;
};

TEST_F(StartKxeTest, ShelverStopsOnRowFive) {
  struct Case {
    std::vector<std::string> args;
    bool shelver;
    std::string stop;
  } cases[] = {
      {{"*.*", "/BASELOC=" + (dir_ / "db")}, false, "SHELVER.EXE not on DOS-PATH"},
      {{"*.*"}, true, "No SHLBASE env.var. or KXPSHELVERBASE option !"},
      {{"*.*", "/BASELOC=" + (dir_ / "none")},
       true,
       "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    // Removing or rewriting the program for each case keeps the cases independent of their order.
    if (!c.shelver) std::filesystem::remove(dir_ / "SHELVER.EXE");
    if (c.shelver) tu::WriteFile(dir_ / "SHELVER.EXE", "");
    ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram(), false);
    // StartKxe expects fresh settings, and the cases share one fixture.
    settings_ = KxeSettings{};
    EXPECT_EQ(Start(c.args), c.stop);
    EXPECT_EQ(rig.Text(5, 1, static_cast<int>(c.stop.size())), c.stop);
    EXPECT_EQ(rig.Attr(5, 1), 12);
  }
}

TEST_F(StartKxeTest, SettingsFromEverySource) {
  tu::WriteFile(dir_ / "KXE.CTL",
                "KXPSHELVERBASE " + (dir_ / "db") +
                    "\nTOOLDFILES 0590\n"
                    "BASEOPTIONS MAIN /X_/Y\nBASEDRIVE MAIN B\nEXCLUDEFILE * *.BAK\n");
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram(), false);
  // The /BASELOC= directory does not exist, so getting through at all shows that the control
  // file's directory won.
  ASSERT_EQ(Start({"*.*", "/BASELOC=" + (dir_ / "none"), "/TOOLD=1293", "/BASE=MAIN"}), "");
  // KXPSHELVERBASE (upper-cased like every control-file word; the host
  // layer finds the names without regard to case) over /BASELOC=; /TOOLD=
  // over TOOLDFILES.
  Text db(dir_ / "db\\MAIN.DTA");
  UpperCase(db);
  EXPECT_EQ(settings_.database_path(), db);
  EXPECT_EQ(settings_.database.base_name, "MAIN");
  // 1293 reads as month 12 of 1993; the control file's 0590 would have given month 5.
  EXPECT_EQ(settings_.age_limit.month, 12);
  EXPECT_EQ(settings_.age_limit.year, 1993);
  EXPECT_EQ(settings_.control.shelver_program, dir_ / "SHELVER.EXE");
  EXPECT_EQ(settings_.control_path, "KXE.CTL");
  // The underscore in "/X_/Y" becomes a blank, which lets one control-file word carry two options.
  EXPECT_EQ(settings_.base_options, "/X /Y");
  // Taken from the BASEDRIVE line for MAIN; no key is typed in this test.
  EXPECT_EQ(settings_.diskette_drive, "B:\\");
  ASSERT_EQ(settings_.exclusions.size(), 1u);
  // After a full start-up the stop row is 23, while the early stops tested above appear on row 5.
  EXPECT_EQ(Console().stop_row, 23);
}

TEST_F(StartKxeTest, NoAgeLimitAfterToldDashWithoutAControlFile) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram(), false);
  // The later /TOOLD=- clears the 12/1993 set before it, leaving month and year 0. /DRIVE=A
  // supplies the drive, so no key is needed.
  ASSERT_EQ(Start({"*.*", "/TOOLD=1293", "/TOOLD=-", "/BASELOC=" + (dir_ / "db"), "/DRIVE=A"}), "");
  EXPECT_EQ(settings_.age_limit.month, 0);
  EXPECT_EQ(settings_.age_limit.year, 0);
  // No control file: exclusions go to KXP.CTL in the current directory.
  EXPECT_EQ(settings_.control_path, "KXP.CTL");
}

}  // namespace
}  // namespace kxp::kxe
