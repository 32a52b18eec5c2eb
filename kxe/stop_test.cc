#include "kxe/stop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/records.h"
#include "console/console_testing.h"
#include "kxe/startup.h"
#include "kxe/work_file.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

namespace tu = kxp::testing;

class KxeStopTest : public ::testing::Test {
 protected:
  KxeStopTest() { settings_.control.temp_dir = std::string(dir_.path() + "/"); }

  // Stops with `message` through FatalStop, the stop routine in place.
  ProgramEnd Stop(ConsoleTestRig& rig, const char* message) {
    // The guard refers to settings_ and run_, so the changes the stop routine makes can be checked
    // after the stop.
    StopRoutineGuard guard(settings_, run_);
    return rig.ExpectStop([&] { FatalStop(message); });
  }
  void MakeWorkFiles() {
    // 25 bytes are the size of one work record.
    tu::WriteFile(dir_ / "KXE$$$$$.FIL", std::string(25, 'x'));
    tu::WriteFile(dir_ / "KXE$$$$$.VOL", "DISK01\n");
  }

  tu::TempDir dir_;
  KxeSettings settings_;
  KxeRun run_;
};

TEST_F(KxeStopTest, NormalEndLeavesTheWorkFileWithAWarning) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram());
  MakeWorkFiles();
  settings_.exclusions = {"*.BAK"};
  settings_.exclusion_list_present = true;
  ProgramEnd end = Stop(rig, "");
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_TRUE(tu::Exists(dir_ / "KXE$$$$$.FIL"));
  EXPECT_TRUE(tu::Exists(dir_ / "KXE$$$$$.VOL"));
  // Two message lines on (rows 7 to 9), white on red.
  EXPECT_EQ(rig.Text(7, 2, 78), std::string(78, '*'));
  // The text has 60 characters, so (74 - 60) / 2 = 7 blanks stand on each side, plus the one that
  // belongs to each border star.
  EXPECT_EQ(rig.Text(8, 2, 78),
            "*        WARNING, KXE$$$$$.FIL is left on disk, restart is possible !        *");
  EXPECT_EQ(rig.Text(9, 2, 78), std::string(78, '*'));
  EXPECT_EQ(rig.Attr(8, 2), kAttrWhiteOnRed);
  // The box starts at column 2 and is 78 wide, so column 79 is its last.
  EXPECT_EQ(rig.Attr(8, 79), kAttrWhiteOnRed);
  EXPECT_TRUE(rig.tones().tones.empty());
  EXPECT_FALSE(settings_.exclusion_list_present);
  EXPECT_TRUE(settings_.exclusions.empty());
}

TEST_F(KxeStopTest, NoteWhenAnExclusionCreatedTheControlFile) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode, KxeConsoleProgram());
  run_.control_file_created = true;
  // With the discard flag set the warning box is skipped, which leaves the note as the only
  // terminal line.
  run_.discard_work_files = true;
  Stop(rig, "");
  EXPECT_EQ(rig.terminal().lines, std::vector<std::string>{"Initial KXP.CTL file created !"});
  // The note is written to the screen and printed as a line separately, so both outputs are
  // checked.
  EXPECT_EQ(rig.Text(5, 1, 30), "Initial KXP.CTL file created !");
  EXPECT_EQ(rig.Attr(5, 1), kAttrYellow);
}

TEST_F(KxeStopTest, DiscardDeletesTheWorkFiles) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, KxeConsoleProgram());
  MakeWorkFiles();
  run_.discard_work_files = true;
  // The discard flag is tested before the message, so the files go even when the run ends with an
  // error text.
  ProgramEnd end = Stop(rig, "No files found !");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_FALSE(tu::Exists(dir_ / "KXE$$$$$.FIL"));
  EXPECT_FALSE(tu::Exists(dir_ / "KXE$$$$$.VOL"));
  EXPECT_EQ(rig.Text(5, 1, 16), "No files found !");
  EXPECT_EQ(rig.Attr(5, 1), kAttrLightRed);
  // Row 7 is where the box would begin, as in the normal end above.
  EXPECT_EQ(rig.Row(7), "");  // no warning box
  // Missing files are passed over.
  Stop(rig, "");
}

TEST_F(KxeStopTest, ErrorsAndUsageLeaveTheFilesAlone) {
  for (const char* message : {"Error on DTA-file", "?"}) {
    SCOPED_TRACE(message);
    // A new rig for each message keeps the first one's output out of the second check.
    ConsoleTestRig rig(ConsoleTestRig::kLineMode, KxeConsoleProgram());
    MakeWorkFiles();
    ProgramEnd end = Stop(rig, message);
    // Asking for the usage text counts as success, an error text does not.
    EXPECT_EQ(end.exit_code, std::string(message) == "?" ? 0 : 1);
    EXPECT_TRUE(tu::Exists(dir_ / "KXE$$$$$.FIL"));
    EXPECT_TRUE(tu::Exists(dir_ / "KXE$$$$$.VOL"));
    for (const std::string& line : rig.terminal().lines)
      EXPECT_EQ(line.find("WARNING"), std::string::npos);
  }
}

TEST_F(KxeStopTest, ClosesAnOpenChosenFile) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode, KxeConsoleProgram());
  // Buffered: the record reaches the file only when it is closed.
  auto writer = RecordWriter::CreateShared((dir_ / "KXE$$$$$.DTA"), kDtaRecordSize);
  ASSERT_TRUE(writer);
  run_.chosen_file = std::move(*writer);
  DtaRecord r;
  r.SetFileName("A       .TXT");
  DtaImage image = EncodeDta(r);
  ASSERT_TRUE(run_.chosen_file->Append(image.data()));
  // Still empty, which proves that the record is only in the buffer and that the stop's Close
  // writes it.
  EXPECT_EQ(tu::ReadFile(dir_ / "KXE$$$$$.DTA"), "");
  Stop(rig, "Error on DTA-file");
  EXPECT_FALSE(run_.chosen_file);
  EXPECT_EQ(tu::ReadFile(dir_ / "KXE$$$$$.DTA"), std::string(image.begin(), image.end()));
}

// The volume file goes first, and one that stays keeps the plan beside it:
// a volume file alone would stop every later run.
TEST_F(KxeStopTest, TheVolumeFileIsNeverLeftAlone) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  ConsoleTestRig rig(ConsoleTestRig::kLineMode, KxeConsoleProgram());
  for (const char* name : {"KXE$$$$$.FIL", "KXE$$$$$.VOL", "KXE$$$$$.DTA"})
    tu::WriteFile(dir_ / name, "x");
  run_.discard_work_files = true;
  {
    // The fault makes only the volume file's removal fail. As that file is tried first, the other
    // two must survive; the inner block ends the fault before the next stop.
    hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("remove:KXE$$$$$.VOL"));
    Stop(rig, "");
  }
  for (const char* name : {"KXE$$$$$.FIL", "KXE$$$$$.VOL", "KXE$$$$$.DTA"})
    EXPECT_TRUE(tu::Exists(dir_ / name)) << name;
  // With the fault gone the same flag removes all three, so a failed discard can be repeated.
  Stop(rig, "");
  for (const char* name : {"KXE$$$$$.FIL", "KXE$$$$$.VOL", "KXE$$$$$.DTA"})
    EXPECT_FALSE(tu::Exists(dir_ / name)) << name;
}

TEST_F(KxeStopTest, GuardTakesTheRoutineAway) {
  ConsoleTestRig rig(ConsoleTestRig::kLineMode, KxeConsoleProgram());
  { StopRoutineGuard guard(settings_, run_); }
  // This flag would make KXE's routine print its note, so an empty terminal shows that the routine
  // is no longer called.
  run_.control_file_created = true;
  rig.ExpectStop([] { FatalStop(""); });
  EXPECT_TRUE(rig.terminal().lines.empty());
}

}  // namespace
}  // namespace kxp::kxe
