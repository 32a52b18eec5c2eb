/*
 * Checks the passes over database lines and the writing of exclusion lines, first on lines given
 * in memory and then on real files in temporary directories. StopText runs a call and hands back
 * the text it stopped with, or "" when it went through, so good and bad lines are tested alike.
 * The file tests keep the search for a control file inside their own directory, and use injected
 * faults for failures that are hard to cause otherwise. Where the fault seam is not built, those
 * last steps are skipped.
 */
#include "kxe/database_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/console_testing.h"
#include "kxe/kxe_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

namespace tu = kxp::testing;

// Puts the whole path into base_location and leaves database_file empty; the name tests below show
// that database_path() then yields this path.
KxeSettings ForDatabase(const char* path) {
  KxeSettings s;
  s.database.base_location = path;
  return s;
}

TEST(DatabaseLines, DatabaseFileName) {
  EXPECT_EQ(DatabaseFileName(ForDatabase("D:\\DB\\archive.dta")), "ARCHIVE.DTA");
  EXPECT_EQ(DatabaseFileName(ForDatabase("/tmp/x/LONGNAME.DTA")), "LONGNAME.DTA");
  EXPECT_EQ(DatabaseFileName(ForDatabase("A:MAIN.DTA")), "MAIN.DTA");
}

TEST(DatabaseLines, BaseOptionsAndDrive) {
  ConsoleTestRig rig;
  // Two lines with the same key show the opposite rules: of two BASEOPTIONS lines the later one
  // stays ("/B"), of two BASEDRIVE lines the earlier one ("B:\"). "ARC.DTA" against the word
  // ARCHIVE shows that a shared beginning is not a match.
  struct Case {
    const char* database;
    std::vector<std::string> lines;
    const char* drive_before;
    std::string options, drive;
  } cases[] = {
      {"D:\\ARCHIVE.DTA", {"BASEOPTIONS ARCHIVE /X_/Y"}, "", "/X /Y", ""},
      {"D:\\ARC.DTA", {"BASEOPTIONS ARCHIVE /X_/Y"}, "", "", ""},
      {"D:\\ARCHIVE.DTA", {"KXE baseoptions archive /a", "BASEOPTIONS ARCHIVE /B"}, "", "/B", ""},
      // Other programs' lines and comments are skipped.
      {"D:\\ARCHIVE.DTA", {"KXT BASEOPTIONS ARCHIVE /T", "%BASEDRIVE ARCHIVE B"}, "", "", ""},
      {"D:\\LONGNAME.DTA", {"BASEDRIVE LONGNAME B"}, "", "", "B:\\"},
      // The first applying line wins; /DRIVE= wins over all.
      {"D:\\ARCHIVE.DTA", {"BASEDRIVE ARCHIVE B", "BASEDRIVE ARCHIVE C"}, "", "", "B:\\"},
      {"D:\\ARCHIVE.DTA", {"BASEDRIVE ARCHIVE B", "BASEDRIVE ARCHIVE C"}, "C:\\", "", "C:\\"},
      {"D:\\ARCHIVE.DTA", {"BASEDRIVE ARCHIVE bx"}, "", "", "B:\\"},
      {"D:\\ARCHIVE.DTA", {"BASEDRIVE OTHER B"}, "", "", ""},
      // Exclusions are another pass's.
      {"D:\\ARCHIVE.DTA", {"EXCLUDEFILE ARCHIVE", "TOOLDFILES"}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    KxeSettings s = ForDatabase(c.database);
    s.diskette_drive = c.drive_before;
    // The last row passes only because this pass ignores keys that are not its own: its
    // EXCLUDEFILE line has no mask and would stop the other pass.
    EXPECT_EQ(StopText([&] { ApplyBaseOptionLines(c.lines, s); }), "");
    EXPECT_EQ(s.base_options, c.options);
    EXPECT_EQ(s.diskette_drive, c.drive);
  }
}

TEST(DatabaseLines, BadLinesStopAlsoForOtherDatabases) {
  ConsoleTestRig rig;
  struct Case {
    const char* line;
    std::string stop;
    bool exclusions;
  } cases[] = {
      {"BASEOPTIONS", "No base-name on BASEOPTIONS option", false},
      {"BASEOPTIONS OTHER", "No options on BASEOPTIONS option", false},
      {"BASEDRIVE", "No base-name on BASEDRIVE option", false},
      {"BASEDRIVE OTHER", "No drive on BASEDRIVE option", false},
      {"BASEDRIVE OTHER 1", "Invalid drive on BASEDRIVE option", false},
      {"KXE BASEDRIVE OTHER :", "Invalid drive on BASEDRIVE option", false},
      {"EXCLUDEFILE", "No base-name on EXCLUDEFILE option", true},
      {"EXCLUDEFILE OTHER", "No file-name on EXCLUDEFILE option", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The chosen database is ARCHIVE and the lines name OTHER or nothing, so a stop can only come
    // from checks made before the base word is compared.
    KxeSettings s = ForDatabase("ARCHIVE.DTA");
    std::vector<std::string> lines = {c.line};
    EXPECT_EQ(StopText([&] {
                if (c.exclusions)
                  ApplyExclusionLines(lines, s);
                else
                  ApplyBaseOptionLines(lines, s);
              }),
              c.stop);
  }
}

TEST(DatabaseLines, Exclusions) {
  ConsoleTestRig rig;
  KxeSettings s = ForDatabase("D:\\ARCHIVE.DTA");
  // Three of the five lines are stored, in file order. "BASEDRIVE X" lacks its drive but is no
  // concern of this pass, and OTHER is another database. The 16-letter mask is cut to 12.
  ApplyExclusionLines({"BASEDRIVE X", "EXCLUDEFILE OTHER *.OLD", "EXCLUDEFILE * *.bak",
                       "KXE EXCLUDEFILE ARCHIVE =TMP", "EXCLUDEFILE ARCHIVE ABCDEFGHIJKLMNOP"},
                      s);
  EXPECT_TRUE(s.exclusion_list_present);
  ASSERT_EQ(s.exclusions.size(), 3u);
  EXPECT_EQ(s.exclusions[0], "*.BAK");
  EXPECT_EQ(s.exclusions[1], "=TMP");
  EXPECT_EQ(s.exclusions[2], "ABCDEFGHIJKL");

  // A valid line for another database must not raise the flag.
  KxeSettings none = ForDatabase("D:\\ARCHIVE.DTA");
  ApplyExclusionLines({"EXCLUDEFILE OTHER *.OLD"}, none);
  EXPECT_FALSE(none.exclusion_list_present);
}

TEST(DatabaseLines, ExclusionPatternAndLine) {
  // In "A.B.C" only the part after the last dot is replaced. In the last row the newline, carriage
  // return and Ctrl-Z each become one "?", so the length is kept.
  struct Case {
    const char* name;
    const char* pattern;
  } cases[] = {
      {"README.TXT", "README.*"},
      {"MAKEFILE", "MAKEFILE.*"},
      {"A.B.C", "A.B.*"},
      {"X.", "X.*"},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},  // ".*" cut off at 12
      {"ABCDEFGH.TXT", "ABCDEFGH.*"},
      {"A\nB\rC\x1a.TXT", "A?B?C?.*"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExclusionPattern(c.name), c.pattern) << c.name;
  // ARCHIVE has 7 letters and gets one filling blank before the separating one, LONGNAME has 8 and
  // gets none, X gets seven.
  EXPECT_EQ(ExclusionLine("ARCHIVE", "README.TXT"), "KXE ExcludeFile ARCHIVE  README.*");
  EXPECT_EQ(ExclusionLine("LONGNAME", "A"), "KXE ExcludeFile LONGNAME A.*");
  EXPECT_EQ(ExclusionLine("X", "A"), "KXE ExcludeFile X        A.*");
}

class AddExclusionTest : public ::testing::Test {
 protected:
  // The lower-case path makes the tests depend on upper-casing the base word. The control file
  // does not exist yet; a test that needs one writes it first.
  AddExclusionTest() : settings_(ForDatabase("D:\\DB\\archive.dta")) {
    settings_.control_path = dir_ / "KXP.CTL";
  }
  tu::TempDir dir_;
  ConsoleTestRig rig_;
  KxeSettings settings_;
  KxeRun run_;
};

TEST_F(AddExclusionTest, CreatesThenAppends) {
  AddExclusion(settings_, run_, "README.TXT");
  EXPECT_TRUE(run_.control_file_created);
  // Goes to the file made by the call before, so it takes the append path, and created stays true
  // from the first call.
  AddExclusion(settings_, run_, "MAKEFILE");
  EXPECT_EQ(tu::ReadFile(dir_ / "KXP.CTL"),
            "KXE ExcludeFile ARCHIVE  README.*\nKXE ExcludeFile ARCHIVE  MAKEFILE.*\n");
  // The memory list is left alone.
  EXPECT_FALSE(settings_.exclusion_list_present);
  EXPECT_TRUE(settings_.exclusions.empty());

  // The line read back gives the base word and mask again.
  KxeSettings again = ForDatabase("ARCHIVE.DTA");
  // The blanks that fill up the base word must not count as an empty word when the line is split
  // again.
  ApplyExclusionLines(tu::SplitLines(tu::ReadFile(dir_ / "KXP.CTL")), again);
  ASSERT_EQ(again.exclusions.size(), 2u);
  EXPECT_EQ(again.exclusions[0], "README.*");
}

TEST_F(AddExclusionTest, KeepsTheFilesLineEnds) {
  // The file ends its only line with CR LF, so the added line must end that way too, and an
  // existing file must not be reported as created.
  tu::WriteFile(dir_ / "KXP.CTL", "KXPTEMPDIRECTORY C:\\\r\n");
  AddExclusion(settings_, run_, "A.B");
  EXPECT_FALSE(run_.control_file_created);
  EXPECT_EQ(tu::ReadFile(dir_ / "KXP.CTL"),
            "KXPTEMPDIRECTORY C:\\\r\nKXE ExcludeFile ARCHIVE  A.*\r\n");
}

TEST_F(AddExclusionTest, Failures) {
  const std::string path = dir_ / "KXP.CTL";
  // The file exists but cannot be opened for writing, and the message is still "Unable to create
  // ". This needs an ordinary user, because root may write to a read-only file.
  tu::WriteFile(path, "");
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(StopText([&] { AddExclusion(settings_, run_, "A"); }), "Unable to create " + path);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(tu::ReadFile(path), "");

  // GTEST_SKIP leaves the test here, so the read-only step above runs in every build.
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  {
    // Each fault lives in its own block, so that it is gone before the next one is set.
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kWrite, "KXP.CTL", 1, false}});
    EXPECT_EQ(StopText([&] { AddExclusion(settings_, run_, "A"); }), "Unable to write " + path);
  }
  {
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kClose, "KXP.CTL", 1, false}});
    EXPECT_EQ(StopText([&] { AddExclusion(settings_, run_, "A"); }), "Unable to close " + path);
  }
  // The file has to be gone for the next call to create it rather than append.
  std::filesystem::remove(path);
  {
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kCreate, "KXP.CTL", 1, false}});
    EXPECT_EQ(StopText([&] { AddExclusion(settings_, run_, "A"); }), "Unable to create " + path);
    EXPECT_FALSE(run_.control_file_created);
  }
}

TEST(DatabaseLines, PassesReadTheControlFileFoundAtStartUp) {
  ConsoleTestRig rig;
  tu::TempDir dir;
  // The empty working directory and the useless PATH keep a control file on the developer's
  // machine from being found.
  tu::ScopedCwd cwd(dir.path());
  tu::ScopedEnv path("PATH", "/nonexistent");
  KxeSettings s = ForDatabase("ARCHIVE.DTA");
  ReadBaseOptions(s);  // no control file: nothing, no message
  ReadExclusions(s);
  EXPECT_FALSE(s.exclusion_list_present);

  // The two files differ in both keys. Drive C shows that KXE.CTL was read, and the missing
  // exclusion shows that KXP.CTL was not read as well. The drive must still be empty here, or
  // neither line would set it.
  tu::WriteFile(dir / "KXP.CTL", "BASEDRIVE ARCHIVE B\nEXCLUDEFILE * *.BAK\n");
  tu::WriteFile(dir / "KXE.CTL", "BASEDRIVE ARCHIVE C\n");  // the own file wins
  ReadBaseOptions(s);
  ReadExclusions(s);
  EXPECT_EQ(s.diskette_drive, "C:\\");
  EXPECT_FALSE(s.exclusion_list_present);

  // A read error ends a pass: the lines before it count.
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  // 8000 lines make 158890 bytes, so that the file is not taken in by a single read and a later
  // read can fail.
  std::string many;
  for (int i = 0; i < 8000; ++i) many += "EXCLUDEFILE * F" + std::to_string(i) + "\n";
  tu::WriteFile(dir / "KXE.CTL", many);
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kRead, "KXE.CTL", 2, false}});
  // Fresh settings, so that the entries counted below come from the interrupted pass alone. Some
  // but not all lines must be there, starting with the first, and no stop is raised.
  KxeSettings cut = ForDatabase("ARCHIVE.DTA");
  EXPECT_EQ(StopText([&] { ReadExclusions(cut); }), "");
  EXPECT_TRUE(cut.exclusion_list_present);
  EXPECT_GT(cut.exclusions.size(), 0u);
  EXPECT_LT(cut.exclusions.size(), 8000u);
  EXPECT_EQ(cut.exclusions[0], "F0");
}

}  // namespace
}  // namespace kxp::kxe
