/*
 * Checks the reading of control files at two levels. The first fixture hands lines straight to
 * ApplyControlLines with a fixed date and turns the ProgramEnd of a stop into a message, so a test
 * can compare both the message and the settings made before it. The second builds on it, writes
 * real files into a scratch current directory or PATH directory, and runs ReadControlFile with its
 * search and defaults. Both map drive D to a scratch directory through the environment, so paths
 * such as D:\TEMP must resolve to host files. Results travel in a ControlSettings that the caller
 * may fill in beforehand, as the command line would.
 */
#include "console/control_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_testing.h"
#include "platform/hostfs_faults.h"
#include "platform/path_setting.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using ::kxp::testing::ScopedCwd;
using ::kxp::testing::ScopedEnv;
using ::kxp::testing::TempDir;
using ::kxp::testing::WriteFile;

// Fixed, so that limits counted back from today have constant results: "-1" is May 1993 whenever
// the tests run.
const CalendarDate kToday{1993, 6, 15};

// Drive D is a scratch directory holding TEMP\, SWAP\, DB\ and BIN\TAPE.EXE,
// BIN\SHELVER.EXE.
class ControlFileTest : public ::testing::Test {
 protected:
  // The host names are in lower case while the control lines say D:\TEMP, so these tests also rely
  // on a lookup that ignores case.
  ControlFileTest() : drive_d_("KXP_DRIVE_D", root_.path()) {
    for (const char* dir : {"temp", "swap", "db", "bin"}) {
      std::filesystem::create_directory(root_ / dir);
    }
    // The content does not matter: HoldProgram asks whether the file exists and runs nothing.
    WriteFile(root_ / "bin/TAPE.EXE", "x");
    WriteFile(root_ / "bin/SHELVER.EXE", "x");
  }

  // Both parts are meaningful after a stop: the settings then hold what the lines before the bad
  // one had set.
  struct Outcome {
    ControlSettings settings;
    std::string message;  // of the stop; empty when the lines were all taken
  };

  // Applies the lines without a file search and without defaults. `start` is taken by value, so a
  // test can pass the same starting settings to several calls.
  static Outcome Apply(CtlReader reader, const std::vector<std::string>& lines,
                       ControlSettings start = {}) {
    Outcome out{start, ""};
    try {
      // Works on out.settings in place; a copy assigned afterwards would be lost when a stop
      // throws out of the call.
      ApplyControlLines(reader, lines, out.settings, kToday);
    } catch (const ProgramEnd& end) {
      out.message = end.message;
      // Checked here for every stop, so the tests that use Apply need to compare the message
      // alone.
      EXPECT_EQ(end.exit_code, 1) << end.message;
    }
    return out;
  }

  // Must stay declared before drive_d_, whose initializer takes its path; members are built in
  // declaration order and destroyed in reverse.
  TempDir root_;
  ScopedEnv drive_d_;
};

TEST_F(ControlFileTest, CommentsAndEmptyLinesSetNothing) {
  for (CtlReader reader : {CtlReader::kKxt, CtlReader::kKxe}) {
    // The marks count in the first column: " ;comment" with a leading blank is an invalid option
    // in StopMessages.
    Outcome out = Apply(reader, {"", "; a comment", "%another", ";", "%"});
    EXPECT_EQ(out.message, "");
    EXPECT_TRUE(out.settings.temp_dir.empty());
    EXPECT_TRUE(out.settings.swap_dir.empty());
    EXPECT_TRUE(out.settings.base_location.empty());
    EXPECT_TRUE(out.settings.tape_program.empty());
    EXPECT_TRUE(out.settings.shelver_program.empty());
    EXPECT_EQ(out.settings.age_month, 0);
    EXPECT_EQ(out.settings.age_year, 0);
  }
}

// kxp-shelver's KXPHASH line is no stop for KXT or KXE, which share the file.
TEST_F(ControlFileTest, TheShelversHashLineIsTaken) {
  for (CtlReader reader : {CtlReader::kKxt, CtlReader::kKxe}) {
    // ApplyLine accepts the key in an empty branch and never looks at the value, so two
    // contradicting lines pass as well.
    EXPECT_EQ(Apply(reader, {"KXPHASH ON", "KXPHASH OFF"}).message, "");
  }
}

// Lines that stop the reader, with the message each gives.
TEST_F(ControlFileTest, StopMessages) {
  struct Case {
    CtlReader reader;
    const char* line;
    const char* message;
  };
  // Messages about a value show the key in upper case, while "Invalid option" quotes the raw line,
  // blanks and case included. Existing names of the wrong kind are covered both ways: TAPE.EXE
  // given as a directory and D:\BIN given as a program are both "not found". Among the dates,
  // "593" and "05931" fail the length check, "05X3" fails when its second half "X3" is parsed, and
  // the forms with a dash fail in MonthsBackLimit.
  const Case cases[] = {
      {CtlReader::kKxt, " ;comment", "Invalid option in CTL file * ;comment*"},
      {CtlReader::kKxe, " %comment", "Invalid option in CTL file * %comment*"},
      {CtlReader::kKxt, "Unknown key", "Invalid option in CTL file *Unknown key*"},
      {CtlReader::kKxt, "   ", "Invalid option in CTL file *   *"},
      {CtlReader::kKxt, "KXPTEMPDIRECTORY", "KXPTEMPDIRECTORY no directory"},
      {CtlReader::kKxe, "kxptempdirectory   ", "KXPTEMPDIRECTORY no directory"},
      {CtlReader::kKxt, "KXPTEMPDIRECTORY D:\\NOPE", "KXPTEMPDIRECTORY directory not found"},
      {CtlReader::kKxt, "KXPTEMPDIRECTORY D:\\BIN\\TAPE.EXE",
       "KXPTEMPDIRECTORY directory not found"},
      {CtlReader::kKxe, "KXPSWAPDIRECTORY", "KXPSWAPDIRECTORY no directory"},
      {CtlReader::kKxe, "KXPSWAPDIRECTORY Q:\\", "KXPSWAPDIRECTORY directory not found"},
      {CtlReader::kKxt, "KXPSHELVERBASE", "KXPSHELVERBASE no directory"},
      {CtlReader::kKxt, "KXPSHELVERPROG", "KXPSHELVERPROG no path to SHELVER.EXE"},
      {CtlReader::kKxe, "KXPSHELVERPROG D:\\BIN\\NONE.EXE", "KXPSHELVERPROG program not found"},
      {CtlReader::kKxe, "KXPSHELVERPROG D:\\BIN", "KXPSHELVERPROG program not found"},
      {CtlReader::kKxt, "TAPEPROGRAMPATH", "TAPEPROGRAMPATH no path"},
      {CtlReader::kKxt, "TAPEPROGRAMPATH D:\\TAPE.EXE", "TAPEPROGRAMPATH program not found"},
      // Keys of the other program, unprefixed.
      {CtlReader::kKxe, "TapeProgramPath D:\\BIN\\TAPE.EXE",
       "Invalid option in CTL file *TapeProgramPath D:\\BIN\\TAPE.EXE*"},
      {CtlReader::kKxt, "EXCLUDEFILE * *.BAK", "Invalid option in CTL file *EXCLUDEFILE * *.BAK*"},
      {CtlReader::kKxt, "TOOLDFILES 0593", "Invalid option in CTL file *TOOLDFILES 0593*"},
      // A prefixed line is read by its own program like an unprefixed one.
      {CtlReader::kKxt, "KXT TOOLDFILES 0593", "Invalid option in CTL file *KXT TOOLDFILES 0593*"},
      {CtlReader::kKxe, "TOOLDFILES", "TOOLDFILES no date"},
      {CtlReader::kKxe, "TOOLDFILES 593", "TOOLDFILES date invalid"},
      {CtlReader::kKxe, "TOOLDFILES 05931", "TOOLDFILES date invalid"},
      {CtlReader::kKxe, "TOOLDFILES 05X3", "TOOLDFILES date invalid"},
      {CtlReader::kKxe, "TOOLDFILES -", "TOOLDFILES date invalid"},
      {CtlReader::kKxe, "TOOLDFILES -1A", "TOOLDFILES date invalid"},
      {CtlReader::kKxe, "TOOLDFILES -70000", "TOOLDFILES date invalid"},
  };
  for (const Case& c : cases) {
    // One line per call with fresh settings, so no case can be affected by an age limit or a stop
    // from another.
    Outcome out = Apply(c.reader, {c.line});
    EXPECT_EQ(out.message, c.message) << "line '" << c.line << "'";
  }
}

TEST_F(ControlFileTest, StopIsShownOnRow5) {
  // Must exist before the stop, because FatalStop draws on whatever console is attached. Apply
  // attaches none, which is why the screen is checked separately here.
  ConsoleTestRig rig;
  ControlSettings s;
  ProgramEnd end =
      rig.ExpectStop([&] { ApplyControlLines(CtlReader::kKxt, {"KXPSWAPDIRECTORY"}, s, kToday); });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(rig.Row(5), "KXPSWAPDIRECTORY no directory");
  EXPECT_EQ(rig.Attr(5, 1), kAttrLightRed);
}

TEST_F(ControlFileTest, LinesBeforeTheBadOneTakeEffectAndLaterOnesAreNotRead) {
  Outcome out =
      Apply(CtlReader::kKxt, {"KXPTEMPDIRECTORY D:\\TEMP", "BOGUS", "KXPSWAPDIRECTORY D:\\SWAP"});
  EXPECT_EQ(out.message, "Invalid option in CTL file *BOGUS*");
  EXPECT_EQ(out.settings.temp_dir, "D:\\TEMP\\");
  // D:\SWAP exists, so an empty value shows that the third line was never reached, not that it was
  // refused.
  EXPECT_TRUE(out.settings.swap_dir.empty());
}

TEST_F(ControlFileTest, DirectoriesAndProgramsAreHeldInUpperCase) {
  Outcome out = Apply(CtlReader::kKxt, {
                                           "kxptempdirectory d:\\temp",
                                           "KXPSWAPDIRECTORY D:\\SWAP\\  ignored words here",
                                           "KxpShelverBase d:\\db\\",
                                           "KXPSHELVERPROG d:\\bin\\shelver.exe",
                                           "TAPEPROGRAMPATH D:\\BIN\\TAPE.EXE",
                                           "BASEOPTIONS MYBASE /X",
                                           "BASEDRIVE MYBASE A:",
                                       });
  ASSERT_EQ(out.message, "");
  EXPECT_EQ(out.settings.temp_dir, "D:\\TEMP\\");
  EXPECT_EQ(out.settings.swap_dir, "D:\\SWAP\\");
  EXPECT_EQ(out.settings.base_location, "D:\\DB");
  // HoldProgram returns its value unchanged, so the upper case was already there when the split
  // line reached it.
  EXPECT_EQ(out.settings.shelver_program, "D:\\BIN\\SHELVER.EXE");
  EXPECT_EQ(out.settings.tape_program, "D:\\BIN\\TAPE.EXE");
}

TEST_F(ControlFileTest, DriveAloneIsTheCurrentDirectoryOfThatDrive) {
  Outcome out = Apply(CtlReader::kKxe, {"KXPTEMPDIRECTORY D:", "KXPSWAPDIRECTORY d:\\"});
  ASSERT_EQ(out.message, "");
  // No '\' is added after ':', since "D:\" would name the root instead of the drive's current
  // directory.
  EXPECT_EQ(out.settings.temp_dir, "D:");
  EXPECT_EQ(out.settings.swap_dir, "D:\\");
}

TEST_F(ControlFileTest, DirectoryHeldWholeWithItsSeparator) {
  // Past what a DOS path holds (67), and past a word of the line (127):
  // held as it is, or with the '\\' added.
  const std::string deep =
      std::string(63, 'a') + "/" + std::string(200, 'b') + "/" + std::string(100, 'c');
  // The directory must really exist for HoldDirectory to accept it. The value is 3 + 63 + 1 + 200
  // + 1 + 100 = 368 characters long, and each part stays below the 255 bytes a name may have.
  std::filesystem::create_directories(root_ / deep);
  std::string dos = "D:\\" + deep;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  // With or without the final separator, the same held value must come out, with one '\' at its
  // end.
  for (const std::string& value : {dos, dos + "\\"}) {
    Outcome out = Apply(CtlReader::kKxt, {"KXPTEMPDIRECTORY " + value});
    ASSERT_EQ(out.message, "") << value;
    EXPECT_EQ(out.settings.temp_dir, UpperCased(dos) + "\\");
  }
  // Past the host's limit (with room for the work files' names): refused
  // by name, never cut to another directory.
  std::string over = dos;
  while (over.size() + 1 + 12 <= kHostPathMax) over += "\\" + std::string(100, 'x');
  // The loop above uses the same sum as HoldDirectory: the value, one separator and 12 characters
  // for a work file name. This directory does not exist, yet the message is about length, because
  // CheckPath runs before DirExists.
  Outcome out = Apply(CtlReader::kKxt, {"KXPSWAPDIRECTORY " + over});
  EXPECT_EQ(out.message, "KXPSWAPDIRECTORY: path longer than 4095 bytes");
}

TEST_F(ControlFileTest, ProgramPathHeldWholeOrStops) {
  // Past 79 characters (a DOS path) and 127 (a word of the line): held.
  const std::string dir = std::string(150, 'd');
  std::filesystem::create_directory(root_ / dir);
  // With "D:\", the 150-character directory and a separator, the values are 230, 231 and 354
  // characters long, all beyond the 127 of a cut word. They must therefore come from whole_value.
  for (int length : {76, 77, 200}) {
    const std::string name = dir + "/" + std::string(static_cast<size_t>(length), 'p');
    WriteFile(root_ / name, "");
    // The '/' between directory and name is left in, so a value mixing both separators has to be
    // accepted too.
    const std::string value = "D:\\" + name;
    for (const char* key : {"TAPEPROGRAMPATH", "KXPSHELVERPROG"}) {
      Outcome out = Apply(CtlReader::kKxt, {std::string(key) + " " + value});
      EXPECT_EQ(out.message, "") << key;
    }
  }
  for (const char* key : {"TAPEPROGRAMPATH", "KXPSHELVERPROG"}) {
    Outcome out = Apply(CtlReader::kKxt, {std::string(key) + " D:\\" + std::string(300, 'p')});
    // No such file exists, but the length is checked before existence, so the stop names the real
    // reason and not "program not found".
    EXPECT_EQ(out.message, std::string(key) + ": name longer than 255 bytes in the path");
  }
  // The file made in the last round above, now written with '\' throughout.
  const std::string program = "D:\\" + dir + "\\" + std::string(200, 'p');
  EXPECT_EQ(Apply(CtlReader::kKxt, {"TAPEPROGRAMPATH " + program}).settings.tape_program,
            UpperCased(program));  // upper-cased, as every value
}

TEST_F(ControlFileTest, ShelverBaseReplacesTheCommandLineBaseLocation) {
  // Stands for a base location given by /BASELOC=. Unlike the age limit, where the first setting
  // wins, this one is overwritten without being looked at.
  ControlSettings start;
  start.base_location = "C:\\FROMCMD";
  // The directory itself is not tested.
  Outcome out = Apply(CtlReader::kKxt, {"KXPSHELVERBASE E:\\NOWHERE\\"}, start);
  ASSERT_EQ(out.message, "");
  EXPECT_EQ(out.settings.base_location, "E:\\NOWHERE");
  out = Apply(CtlReader::kKxt, {"KXPSHELVERBASE C:\\"}, start);
  EXPECT_EQ(out.settings.base_location, "C:\\");
}

TEST_F(ControlFileTest, SectionsByProgramName) {
  // Both readers get the same list. The BOGUS lines would stop either of them if a line for
  // another program were not skipped before its key is checked, and "kxj" shows that the prefix is
  // matched in any case.
  const std::vector<std::string> lines = {
      "KXT KXPSWAPDIRECTORY D:\\SWAP",
      "KXE KXPTEMPDIRECTORY D:\\TEMP",
      "KXA BOGUS",
      "KXB BOGUS",
      "KXG BOGUS",
      "KXH BOGUS",
      "kxj bogus",
      "KXT TAPEPROGRAMPATH D:\\BIN\\TAPE.EXE",
      "KXE TOOLDFILES 0593",
      "KXE EXCLUDEFILE * *.BAK",
  };
  Outcome kxt = Apply(CtlReader::kKxt, lines);
  ASSERT_EQ(kxt.message, "");
  EXPECT_EQ(kxt.settings.swap_dir, "D:\\SWAP\\");
  EXPECT_TRUE(kxt.settings.temp_dir.empty());
  EXPECT_EQ(kxt.settings.tape_program, "D:\\BIN\\TAPE.EXE");
  // TOOLDFILES is an invalid key for KXT, so the empty message and the zero here both depend on
  // the KXE prefix hiding the line.
  EXPECT_EQ(kxt.settings.age_year, 0);

  Outcome kxe = Apply(CtlReader::kKxe, lines);
  ASSERT_EQ(kxe.message, "");
  EXPECT_TRUE(kxe.settings.swap_dir.empty());
  EXPECT_EQ(kxe.settings.temp_dir, "D:\\TEMP\\");
  EXPECT_TRUE(kxe.settings.tape_program.empty());
  EXPECT_EQ(kxe.settings.age_month, 5);
  EXPECT_EQ(kxe.settings.age_year, 1993);
}

TEST_F(ControlFileTest, AgeLimitForms) {
  struct Case {
    const char* line;
    uint16_t month, year;
  };
  // Counted from June 1993, "-5" lands on January 1993 and "-6" on December 1992, the two sides of
  // the year boundary. "0593" is split into "05" and "93", and 1900 is added to the second half.
  const Case cases[] = {
      {"TOOLDFILES -1", 5, 1993},
      {"TOOLDFILES -12", 6, 1992},
      {"TOOLDFILES -0", 6, 1993},
      {"TOOLDFILES -6", 12, 1992},
      {"TOOLDFILES -5", 1, 1993},
      {"TOOLDFILES 0593", 5, 1993},
      {"TOOLDFILES 1300", 13, 1900},
      {"tooldfiles 0099", 0, 1999},
      // At most five characters after the dash count: "00001".
      {"TOOLDFILES -000012", 5, 1993},
  };
  for (const Case& c : cases) {
    Outcome out = Apply(CtlReader::kKxe, {c.line});
    ASSERT_EQ(out.message, "") << c.line;
    EXPECT_EQ(out.settings.age_month, c.month) << c.line;
    EXPECT_EQ(out.settings.age_year, c.year) << c.line;
  }
}

TEST_F(ControlFileTest, AgeLimitAppliesOnlyWhileNothingIsSet) {
  // An earlier line wins.
  Outcome out = Apply(CtlReader::kKxe, {"TOOLDFILES 0593", "TOOLDFILES -12"});
  // "-12" would have given 6/1992, so 5/1993 shows that the second line changed nothing.
  EXPECT_EQ(out.settings.age_month, 5);
  EXPECT_EQ(out.settings.age_year, 1993);

  // /TOOLD= given (here /TOOLD=0093: month 0 but year set) or /TOOLD=-.
  for (uint16_t year : {uint16_t{1993}, kAgeLimitOffMark}) {
    ControlSettings start;
    // The month stays 0, so the limit counts as set through the year alone; ApplyAgeLimit has to
    // test both fields.
    start.age_year = year;
    // "-X" is no number, but it passes: with a limit already set, ApplyAgeLimit returns before it
    // parses the count. The missing value and the wrong length are checked ahead of that return.
    out = Apply(CtlReader::kKxe, {"TOOLDFILES 1292", "TOOLDFILES -X"}, start);
    EXPECT_EQ(out.message, "");
    EXPECT_EQ(out.settings.age_month, 0);
    EXPECT_EQ(out.settings.age_year, year);
    // A wrong length and a missing value still stop.
    EXPECT_EQ(Apply(CtlReader::kKxe, {"TOOLDFILES 593"}, start).message, "TOOLDFILES date invalid");
    EXPECT_EQ(Apply(CtlReader::kKxe, {"TOOLDFILES"}, start).message, "TOOLDFILES no date");
  }
}

// ---- The whole reading, with files ---------------------------------------------

class ReadControlFileTest : public ControlFileTest {
 protected:
  // Drive D is already mapped by the base fixture, which is built first.
  ReadControlFileTest() : cwd_(work_.path()), path_("PATH", path_dir_.path()) {}

  // Runs the reader; the message of a stop, or "".
  std::string Read(CtlReader reader, ControlSettings& settings) {
    try {
      // Passes the fixed date; the overload without one would ask the console's clock. The
      // settings are the caller's own object, so they can be examined after a stop.
      ReadControlFile(reader, settings, kToday);
    } catch (const ProgramEnd& end) {
      return end.message;
    }
    return "";
  }

  TempDir work_;      // the current directory
  TempDir path_dir_;  // the only PATH directory
  // Declared after the directories, because cwd_ and path_ are initialized from them and must be
  // destroyed while those still exist.
  ScopedCwd cwd_;
  ScopedEnv path_;
};

TEST_F(ReadControlFileTest, OwnFileIsPreferredOverThePackageFile) {
  // Naming the tape program also keeps ApplyControlDefaults from searching for TAPE.EXE, which has
  // no part in this test.
  WriteFile(work_ / "KXT.CTL", "KXPTEMPDIRECTORY D:\\TEMP\nTAPEPROGRAMPATH D:\\BIN\\TAPE.EXE\n");
  // BOGUS would stop KXT if the package file were read in addition to its own.
  WriteFile(work_ / "KXP.CTL", "KXPSWAPDIRECTORY D:\\SWAP\nBOGUS\n");
  ControlSettings s;
  ASSERT_EQ(Read(CtlReader::kKxt, s), "");
  EXPECT_EQ(s.temp_dir, "D:\\TEMP\\");
  EXPECT_TRUE(s.swap_dir.empty());
  EXPECT_TRUE(s.read_to_end);
  EXPECT_EQ(std::filesystem::path(s.control_path).filename(), "KXT.CTL");

  // KXE has no file of its own here and takes the package file.
  ControlSettings e;
  EXPECT_EQ(Read(CtlReader::kKxe, e), "Invalid option in CTL file *BOGUS*");
  EXPECT_EQ(e.swap_dir, "D:\\SWAP\\");
}

TEST_F(ReadControlFileTest, FileOnThePathIsFoundAndRemembered) {
  // The current directory holds no control file, so the search has to go on to PATH.
  WriteFile(path_dir_ / "KXP.CTL", "KXPSHELVERBASE D:\\DB\n");
  ControlSettings s;
  ASSERT_EQ(Read(CtlReader::kKxe, s), "");
  EXPECT_EQ(s.base_location, "D:\\DB");
  // Both sides are made canonical, so two spellings of the same file compare equal.
  EXPECT_EQ(std::filesystem::weakly_canonical(s.control_path),
            std::filesystem::weakly_canonical(path_dir_ / "KXP.CTL"));
}

TEST_F(ReadControlFileTest, CrLfFileReadsLikeLfFile) {
  const std::string lf =
      "; settings\nKXE KXPTEMPDIRECTORY D:\\TEMP\nKXPSWAPDIRECTORY D:\\SWAP\\\n\n"
      "KXE TOOLDFILES 0593\nKXT TAPEPROGRAMPATH D:\\BIN\\TAPE.EXE\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Ctrl-Z, the DOS end-of-file mark. Read as a line of its own it would be an invalid option and
  // stop the run.
  crlf += '\x1a';
  for (const std::string& text : {lf, crlf}) {
    WriteFile(work_ / "KXP.CTL", text);
    ControlSettings s;
    ASSERT_EQ(Read(CtlReader::kKxe, s), "");
    EXPECT_EQ(s.temp_dir, "D:\\TEMP\\");
    EXPECT_EQ(s.swap_dir, "D:\\SWAP\\");
    EXPECT_EQ(s.age_month, 5);
    EXPECT_EQ(s.age_year, 1993);
    ControlSettings t;
    ASSERT_EQ(Read(CtlReader::kKxt, t), "");
    EXPECT_EQ(t.tape_program, "D:\\BIN\\TAPE.EXE");
  }
  // The message shows the line without its CR.
  WriteFile(work_ / "KXP.CTL", "Bad line\r\n");
  ControlSettings s;
  EXPECT_EQ(Read(CtlReader::kKxt, s), "Invalid option in CTL file *Bad line*");
}

// KXT runs the TAPE.EXE its search found by that path (the search order
// itself is hostfs's; a TAPE.EXE found nowhere is a program test, since the
// test programs' own directory holds one).
TEST_F(ReadControlFileTest, KxtTakesTheTapeExeItsSearchFinds) {
  std::filesystem::create_directory(work_ / "a dir");
  // In lower case, so the search for "TAPE.EXE" must match without regard to case and return the
  // name as it is on the host.
  WriteFile(work_ / "tape.exe", "x");
  WriteFile(work_ / "a dir/TAPE.EXE", "x");
  struct Case {
    std::string dir, control, program;
  } cases[] = {
      {work_.path(), "; nothing\n", std::filesystem::weakly_canonical(work_ / "tape.exe")},
      // A path with a blank would be split into words: the bare name,
      // which the interpreter finds on PATH.
      {work_ / "a dir", "", "TAPE.EXE"},
      // A control file's path still decides.
      {work_ / "a dir", "TAPEPROGRAMPATH D:\\BIN\\TAPE.EXE\n", "D:\\BIN\\TAPE.EXE"},
  };
  for (const Case& c : cases) {
    ScopedCwd cwd(c.dir);
    // The second case writes no file, and KXT still gets its tape program: that default does not
    // depend on read_to_end. The order of the cases matters, since the third leaves a KXT.CTL in
    // the directory the second one needs without any.
    if (!c.control.empty()) WriteFile(c.dir + "/KXT.CTL", c.control);
    ControlSettings s;
    ASSERT_EQ(Read(CtlReader::kKxt, s), "") << c.program;
    EXPECT_EQ(s.tape_program, c.program);
  }
}

// A read error in the middle: the lines before it take effect, those after
// it are not seen (the bad key at the end stops nothing), and KXE's
// defaults, which need a file read to its end, are not filled in.
TEST_F(ReadControlFileTest, ReadErrorKeepsTheLinesReadSoFar) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  std::string text = "KXPTEMPDIRECTORY D:\\TEMP\nKXPSWAPDIRECTORY D:\\SWAP\n";
  while (text.size() < 200000) text += "; a long file, read in more than one block\n";
  WriteFile(work_ / "KXE.CTL", text + "BOGUS\n");
  hostfs::ScopedFaults faults({{hostfs::FaultOp::kRead, "KXE.CTL", 2, false}});
  ControlSettings s;
  // A marker for the defaults step, which would turn it into 0 if it ran.
  s.age_year = kAgeLimitOffMark;
  ASSERT_EQ(Read(CtlReader::kKxe, s), "");
  // Confirms that the planned read error really happened, so the checks below describe an
  // interrupted reading.
  EXPECT_EQ(faults.Fired(0), 1);
  EXPECT_EQ(s.temp_dir, "D:\\TEMP\\");
  EXPECT_EQ(s.swap_dir, "D:\\SWAP\\");
  // The file was opened, but read_to_end also requires that no read error occurred.
  EXPECT_FALSE(s.read_to_end);
  EXPECT_EQ(s.age_year, kAgeLimitOffMark);
  EXPECT_EQ(std::filesystem::path(s.control_path).filename(), "KXE.CTL");
}

TEST_F(ReadControlFileTest, KxeDefaultsOnlyAfterAFileWasRead) {
  ControlSettings none;
  none.age_year = kAgeLimitOffMark;
  ASSERT_EQ(Read(CtlReader::kKxe, none), "");
  // Without a file, ApplyControlDefaults returns before it touches the mark or the temp directory.
  EXPECT_EQ(none.age_year, kAgeLimitOffMark);
  EXPECT_TRUE(none.temp_dir.empty());
  EXPECT_TRUE(none.control_path.empty());

  WriteFile(work_ / "KXE.CTL", "TOOLDFILES 0593\n");
  ControlSettings s;
  // A month beside the mark shows that the defaults clear both fields. The 0593 in the file does
  // not take effect, because the year is already non-zero when its line is applied.
  s.age_month = 7;
  s.age_year = kAgeLimitOffMark;
  ASSERT_EQ(Read(CtlReader::kKxe, s), "");
  EXPECT_EQ(s.age_month, 0);
  EXPECT_EQ(s.age_year, 0);
  // The current directory, as a DOS path with a trailing '\'.
  ASSERT_FALSE(s.temp_dir.empty());
  EXPECT_EQ(s.temp_dir.back(), '\\');
  // The drive letter depends on where the scratch directory lies, so only the form is checked.
  EXPECT_EQ(s.temp_dir[1], ':');
}

TEST_F(ReadControlFileTest, AgeInMonthsCountsFromTheConsoleClock) {
  WriteFile(work_ / "KXE.CTL", "TOOLDFILES -12\n");
  struct Case {
    LocalTime now;
    uint16_t month, year;
  };
  // Twelve months back keeps the month and lowers the year by one, even on the last second of 31
  // January or the first of the year. The last case leads to 1979, before the 1980 start of DOS
  // file dates.
  for (const Case& c :
       {Case{{1993, 6, 15, 10, 30, 0}, 6, 1992}, Case{{2001, 1, 31, 23, 59, 59}, 1, 2000},
        Case{{1980, 1, 1, 0, 0, 0}, 1, 1979}}) {
    ConsoleTestRig rig;
    // Set after the rig has attached its clock and before the reading, since Today() asks for the
    // time during the call.
    rig.clock().now = c.now;
    ControlSettings s;
    // Called directly because the Read helper would pass kToday and bypass the clock.
    ReadControlFile(CtlReader::kKxe, s);
    EXPECT_EQ(s.age_month, c.month) << c.now.year;
    EXPECT_EQ(s.age_year, c.year) << c.now.year;
  }
}

}  // namespace
}  // namespace kxp
