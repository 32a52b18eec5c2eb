/*
 * Exercises the restart state against real files in a throwaway directory, and the warning boxes
 * against a simulated console. The marker tests fix how an empty text, a zero byte and a label
 * compare with record labels; the later detection tests rely on those three forms. File tests lay
 * out the work, volume and chosen files a former run could have left, call the code under test,
 * then compare the resulting marker and the surviving files. Other runs are imitated inside the
 * same process by a second lock object on the same path.
 */
#include "kxe/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console_testing.h"
#include "kxe/warning_box.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "platform/filelock.h"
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

// The rule is a plain text comparison, label at or below marker, so padding matters. Marker and
// labels normally both carry blanks up to 11 characters.
TEST(RestartMarker, SkipRule) {
  const Text marker("LABEL02    ");
  EXPECT_TRUE(SkipRecord(marker, "LABEL01    "));
  EXPECT_TRUE(SkipRecord(marker, "LABEL02    "));
  EXPECT_FALSE(SkipRecord(marker, "LABEL03    "));
  // A marker read from a shorter line still orders as a prefix.
  EXPECT_TRUE(SkipRecord("LABEL02", "LABEL01    "));
  // The unpadded marker is a proper prefix of the padded label and therefore sorts below it, so
  // the diskette the marker names is itself not skipped.
  EXPECT_FALSE(SkipRecord("LABEL02", "LABEL02    "));
  // No label sorts at or below an empty marker, and a blank label (bytes 32) still sorts above the
  // single byte 0, so neither of these states skips a diskette.
  EXPECT_FALSE(SkipRecord("", "LABEL01    "));
  EXPECT_FALSE(SkipRecord(FirstVolumeMarker(), "           "));
}

TEST(VolumeFile, WrittenAndReadBack) {
  TempDir dir;
  const std::string path = VolumeFilePath(dir.path() + "/");
  EXPECT_EQ(ReadVolumeFile(path), std::nullopt);
  filelock::FileLock lock;
  ASSERT_TRUE(WriteVolumeFile(path, "DISK1      ", lock));
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK1      \n");
  EXPECT_EQ(ReadVolumeFile(path), Text("DISK1      "));
  // The same lock object is passed again and is already held, so this write must succeed without
  // taking the lock a second time.
  ASSERT_TRUE(WriteVolumeFile(path, "DISK2      ", lock));  // rewritten whole
  EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK2      \n");
}

TEST(VolumeFile, FirstLineCutTo11) {
  TempDir dir;
  const std::string path = VolumeFilePath(dir.path() + "/");
  // The 16 characters of the first case come back as the first 11, and a last line without a line
  // end still counts. An empty first line gives an empty text, while a file of no bytes gives
  // nullopt; DetectRestart's callers see neither as a label.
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
  filelock::FileLock lock;
  // The refusal alone would not prove enough: the target is read back to show that it was not
  // emptied or overwritten before the failure was noticed.
  EXPECT_FALSE(WriteVolumeFile(VolumeFilePath(dir.path() + "/"), "DISK1      ", lock));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep\n");
}

TEST(DetectRestart, FromTheFilesLeft) {
  // The marker is a std::string built with an explicit length, because a literal holding only a
  // zero byte would convert to an empty string and look like the fresh state. files_left is true
  // when the work file or the volume file remains, not necessarily both.
  struct Case {
    bool work, no_restart;
    const char* volume;  // nullptr: no volume file
    std::string marker;
    bool files_left;
    bool empty_work = false;
  } cases[] = {
      {false, false, nullptr, "", false},
      // An empty work file is a selection a kill broke off, no plan: the
      // run selects anew, and what lay beside it goes.
      {true, false, nullptr, "", false, true},
      {true, false, "DISK1      \n", "", false, true},
      {true, false, nullptr, std::string(1, '\0'), true},
      {true, false, "DISK1      \n", "DISK1      ", true},
      {true, false, "", std::string(1, '\0'), true},
      // An empty first line names no diskette: the work file is still a plan
      // to resume, not to be replaced by a new selection.
      {true, false, "\nDISK1      \n", std::string(1, '\0'), true},
      {false, false, "DISK1\n", "DISK1", true},  // the volume list then stops
      {true, true, "DISK1\n", "", false},
      {false, true, nullptr, "", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    KxeSettings settings;
    KxeRun run;
    settings.control.temp_dir = std::string(dir.path() + "/");
    settings.no_restart = c.no_restart;
    if (c.work) WriteFile(dir / kWorkFileName, std::string(c.empty_work ? 0 : 25, '\0'));
    if (c.volume) WriteFile(dir / kVolumeFileName, c.volume);
    // Written in every case, so that its absence afterwards can only come from the deletion of the
    // plan.
    WriteFile(dir / kChosenFileName, std::string(101, '\0'));
    DetectRestart(settings, run);
    EXPECT_EQ(run.restart_marker, Text(c.marker)) << c.work << c.no_restart << c.empty_work;
    EXPECT_EQ(
        kxp::testing::Exists(dir / kWorkFileName) || kxp::testing::Exists(dir / kVolumeFileName),
        c.files_left)
        << c.work << c.no_restart << c.empty_work;
    // The chosen entries go with the plan.
    if (c.no_restart || c.empty_work) {
      EXPECT_FALSE(kxp::testing::Exists(dir / kChosenFileName));
    }
  }
}

// In a shared temp directory a volume file planted by someone else (a
// link, another user's file) would make the run skip diskettes and throw
// the plan away as done: only a volume file of one's own is read.
TEST(DetectRestart, VolumeFileNotOfOnesOwnIsNotRead) {
  TempDir dir;
  KxeSettings settings;
  KxeRun run;
  settings.control.temp_dir = std::string(dir.path() + "/");
  WriteFile(dir / kWorkFileName, std::string(25, '\0'));
  // Taken as a marker, this label would sort above a label such as DISK1 and skip that diskette.
  // The work file beside it still counts, hence the first-volume marker expected below.
  WriteFile(dir / "planted", "ZZZZZZZZZZZ\n");
  ASSERT_EQ(symlink((dir / "planted").c_str(), (dir / kVolumeFileName).c_str()), 0);
  DetectRestart(settings, run);
  EXPECT_EQ(run.restart_marker, FirstVolumeMarker());
}

// The temp files of replacements a killed run left in the temp directory
// go once the next run holds the work file; nothing else there does.
TEST(DetectRestart, TempFilesOfAKilledRunAreRemovedUnderTheLock) {
  // The lock is reached on two paths: a fresh run takes it through the guard, a resumed run inside
  // DetectRestart. The cleanup has to happen on both.
  for (bool fresh : {true, false}) {
    TempDir dir;
    KxeSettings settings;
    KxeRun run;
    settings.control.temp_dir = std::string(dir.path() + "/");
    if (!fresh) WriteFile(dir / kWorkFileName, std::string(25, 'w'));
    const std::vector<std::string> left = {".KXE$$$$$.FIL.a1B2c3", ".KXE$$$$$.DTA.Zz9Yy8",
                                           ".KXE$$$$$.NAM.000000"};
    // Each name misses the pattern in one respect: a suffix of seven characters instead of six,
    // the volume file's name, no leading dot, and a foreign base name.
    const std::vector<std::string> kept = {".KXE$$$$$.FIL.toolong", ".KXE$$$$$.VOL.a1B2c3",
                                           "KXE$$$$$.FIL.a1B2c3", ".OTHER.DTA.a1B2c3"};
    for (const std::string& name : left) WriteFile(dir / name, "deleted data");
    for (const std::string& name : kept) WriteFile(dir / name, "not ours");
    if (fresh) {
      FreshWorkFileGuard guard(settings, run);
    } else {
      DetectRestart(settings, run);
    }
    for (const std::string& name : left) EXPECT_FALSE(kxp::testing::Exists(dir / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(kxp::testing::Exists(dir / name)) << name;
  }
}

TEST(VolumeFile, HeldByAnotherRun) {
  TempDir dir;
  const std::string path = VolumeFilePath(dir.path() + "/");
  WriteFile(dir / kVolumeFileName, "DISK1      \n");
  filelock::FileLock other;
  ASSERT_EQ(filelock::LockWorkFile(path, other).status, filelock::LockStatus::kLocked);
  filelock::FileLock lock;
  EXPECT_FALSE(WriteVolumeFile(path, "DISK2      ", lock));
  EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK1      \n");
}

// A second run sharing the temp directory stops before it changes anything.
TEST(DetectRestart, WorkFileOfARunningRun) {
  // With no_restart set the files are due for deletion, so this case shows that the lock is tried
  // before anything is deleted.
  for (bool no_restart : {false, true}) {
    TempDir dir;
    ConsoleTestRig rig;
    KxeSettings settings;
    KxeRun run;
    settings.control.temp_dir = std::string(dir.path() + "/");
    settings.no_restart = no_restart;
    WriteFile(dir / kWorkFileName, std::string(25, 'w'));
    WriteFile(dir / kVolumeFileName, "DISK1\n");
    filelock::FileLock running;
    ASSERT_EQ(filelock::LockWorkFile(WorkFilePath(settings.control.temp_dir), running).status,
              filelock::LockStatus::kLocked);
    EXPECT_EQ(rig.ExpectStop([&] { DetectRestart(settings, run); }).message, kWorkFileError);
    EXPECT_EQ(ReadFile(dir / kWorkFileName), std::string(25, 'w'));
    EXPECT_EQ(ReadFile(dir / kVolumeFileName), "DISK1\n");
    // Once that run has ended, the work file is this run's.
    running.Release();
    DetectRestart(settings, run);
    EXPECT_TRUE(run.work_file_lock.held());
  }
}

TEST(FreshWorkFileGuard, NoEmptyPlanLeftBehind) {
  struct Case {
    std::string written;
    bool done, left;
  } cases[] = {{"", false, false}, {std::string(25, 'w'), false, true}, {"", true, true}};
  for (const Case& c : cases) {
    TempDir dir;
    KxeSettings settings;
    KxeRun run;
    settings.control.temp_dir = std::string(dir.path() + "/");
    {
      // The inner block ends the guard's life before the check below, since the removal happens in
      // its destructor. Without Done an empty work file goes but one with content stays; after
      // Done even an empty one stays.
      FreshWorkFileGuard guard(settings, run);
      EXPECT_TRUE(run.work_file_lock.held());
      EXPECT_TRUE(kxp::testing::Exists(dir / kWorkFileName));
      if (!c.written.empty()) WriteFile(dir / kWorkFileName, c.written);
      if (c.done) guard.Done();
    }
    EXPECT_EQ(kxp::testing::Exists(dir / kWorkFileName), c.left) << c.written.size() << c.done;
  }
}

TEST(DetectRestart, ADirectoryIsNoWorkFile) {
  TempDir dir;
  KxeSettings settings;
  KxeRun run;
  settings.control.temp_dir = std::string(dir.path() + "/");
  ASSERT_EQ(mkdir((dir / kWorkFileName).c_str(), 0700), 0);
  DetectRestart(settings, run);
  // Only a regular file counts as a plan; a directory at that name must not yield the first-volume
  // marker.
  EXPECT_TRUE(IsFresh(run.restart_marker));
}

TEST(WarningBox, Centring) {
  // The field is 74 wide. Two characters leave 72 blanks, 36 on each side; three leave 71, and the
  // odd blank goes to the right. Text longer than the field is returned uncut.
  EXPECT_EQ(CentredInBox("AB").view(), std::string(36, ' ') + "AB" + std::string(36, ' '));
  EXPECT_EQ(CentredInBox("ABC").view(), std::string(35, ' ') + "ABC" + std::string(36, ' '));
  const std::string long_text(80, 'L');
  EXPECT_EQ(CentredInBox(Text(long_text)), Text(long_text));
}

TEST(RestartBox, LastCompletedAndFirstVolume) {
  ConsoleTestRig rig;
  ShowRestartBox("DISK1      ");
  // The box takes four rows and the cursor row follows it, so the top is four above the current
  // line and the second text row two above.
  const int top = Console().current_line - 4;
  EXPECT_EQ(rig.Text(top, 2, 78), std::string(78, '*'));
  EXPECT_EQ(rig.Text(top + 1, 2, 78), "* " + CentredInBox(kRestartWarning).str() + " *");
  // The label's trailing blanks count when centring: 17 + 11 = 28 characters leave 46 blanks, 23
  // on each side.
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
