/*
 * Feeds argument lists to KXT's command-line reader and start-up code, then compares the resulting
 * settings, stop messages, exit codes, screen cells and tones with literal values. The parser
 * tests call ReadCommandLine directly and look only at the settings or at how the run ended. The
 * start-up tests enter through RunKxt, StartKxt or ChooseKxtDatabase and also read the screen.
 * Each of these uses a ConsoleTestRig, which has to exist before the code under test writes to the
 * console or stops.
 */
#include "kxt/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console_testing.h"
#include "kxt/startup.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxt {
namespace {

// Starts from default settings, so a field that no argument touches keeps its default; the empty
// strings and false in the tables depend on that. A bad parameter leaves through FatalStop, so
// nothing is returned then.
KxtSettings Parse(const std::vector<std::string>& args) {
  KxtSettings s;
  ReadCommandLine(args, s);
  return s;
}

TEST(KxtCommandLine, AcceptedParameters) {
  ConsoleTestRig rig;
  struct Case {
    std::vector<std::string> args;
    // The order matters: the rows below fill these four strings by position.
    std::string database_file, base_location, label, comment;
    bool volumes_only;
  } cases[] = {
      {{}, "", "", "", "", false},
      {{"/base=abc"}, "ABC.DTA", "", "", "", false},
      {{"/BASE=A"}, "A.DTA", "", "", "", false},
      {{"/BASE=ABCDEFGH"}, "ABCDEFGH.DTA", "", "", "", false},
      {{"/BASE=ONE", "/BASE=TWO"}, "TWO.DTA", "", "", "", false},
      {{"/BASELOC=D:\\DBASE\\"}, "", "D:\\DBASE", "", "", false},
      {{"/BASELOC=C:\\"}, "", "C:\\", "", "", false},
      {{"/baseloc=d:\\x"}, "", "D:\\X", "", "", false},
      // Whole: cut, it would name another directory.
      {{"/BASELOC=\\" + std::string(80, 'D')}, "", "\\" + std::string(80, 'D'), "", "", false},
      {{"/BASELOC=\\" + std::string(250, 'D') + "\\" + std::string(250, 'E')},
       "",
       "\\" + std::string(250, 'D') + "\\" + std::string(250, 'E'),
       "",
       "",
       false},
      {{"/nofiles"}, "", "", "", "", true},
      {{"/TAPENAME=MY_TAPE"}, "", "", "MY TAPE", "", false},
      {{"/TAPENAME=ABCDEFGHIJKLMN"}, "", "", "ABCDEFGHIJK", "", false},
      {{"/TAPECOMM=First_backup"}, "", "", "", "FIRST BACKUP", false},
      {{"/TAPECOMM=" + std::string(50, 'c')}, "", "", "", std::string(40, 'C'), false},
      {{"/TAPENAME=T1", "/TAPECOMM=a_b_c", "/NOFILES"}, "", "", "T1", "A B C", true},
      // Label and comment go into the catalog in code page 437, as typed at
      // the prompts; counted in characters. Only ASCII letters are raised.
      {{"/TAPENAME=M\u00dcLL_1"}, "", "", "M\x9aLL 1", "", false},
      {{"/tapename=m\u00fcll"}, "", "", "M\x81LL", "", false},
      {{"/TAPENAME=\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"},
       "",
       "",
       std::string(11, '\x8e'),
       "",
       false},
      {{"/TAPECOMM=caf\u00e9 \u00bd"}, "", "", "", "CAF\x82 \xab", false},
      // Not UTF-8 throughout: byte for byte.
      {{"/TAPECOMM=A\x82"
        "b\u00e9"},
       "",
       "",
       "",
       "A\x82"
       "B\xc3\xa9",
       false},
  };
  for (const Case& c : cases) {
    // The first row has no arguments, so args[0] may be read only after the empty check.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    KxtSettings s = Parse(c.args);
    // The name is raised and given its extension, abc becoming ABC.DTA, and a repeated switch
    // overwrites the earlier value.
    EXPECT_EQ(s.database.database_file, c.database_file);
    EXPECT_EQ(s.control.base_location, c.base_location);
    // Conversion has to come before the cut: twelve Ä are 24 bytes in UTF-8 but 12 in code page
    // 437, of which 11 remain. Cutting first would split a character.
    EXPECT_EQ(s.single_tape_label, c.label);
    EXPECT_EQ(s.single_tape_comment, c.comment);
    EXPECT_EQ(s.volumes_only, c.volumes_only);
  }
}

// Covers both sides of the name length: an empty name and one of nine letters are refused, while
// the test above accepts eight.
TEST(KxtCommandLine, Stops) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"?"}, "?"},
      {{"/?"}, "?"},
      {{"h"}, "?"},
      {{"/H"}, "?"},
      {{"/BASE=X", "?"}, "?"},
      {{"/BASE="}, "/BASE=nnnnnnnn invalid"},
      {{"/BASE=ABCDEFGHI"}, "/BASE=nnnnnnnn invalid"},
      {{"/NOFILESX"}, "Invalid command-line parameter : /NOFILESX"},
      {{"/nofilesx"}, "Invalid command-line parameter : /NOFILESX"},
      {{"HELP"}, "Invalid command-line parameter : HELP"},
      {{"/BAD", "?"}, "Invalid command-line parameter : /BAD"},  // the earlier one stops first
      {{std::string(200, 'x')}, "Invalid command-line parameter : " + std::string(127, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Every case ends a run, so each gets its own rig and no state carries over from the stop
    // before.
    ConsoleTestRig rig;
    ProgramEnd end = rig.ExpectStop([&] { Parse(c.args); });
    EXPECT_EQ(end.message, c.message);
    // Asking for help counts as success and gives 0; a refused parameter gives 1.
    EXPECT_EQ(end.exit_code, c.message == "?" ? 0 : 1);
  }
}

TEST(KxtStartup, UsageTextByteForByte) {
  const std::vector<std::string> want = {
      "Format : KXT {/BASE=nnnnnnnn} {/BASELOC=lllll} {/NOFILES}                ",
      "             {/TAPENAME=vvvvv} {/TAPECOMM=ccccc}                         ",
      "",
      "Where  : /BASE=nnnnnnnn      name of the SHELVER <tm> database           ",
      "         /BASELOC=llllll     directory containing the database           ",
      "",
      "         /NOFILES            will force KXT only to read main volumes    ",
      "         /TAPENAME=vvvvv     name of the single tape to be cataloged     ",
      "         /TAPECOMM=ccccc     summary comment for this tape               ",
      "",
  };
  EXPECT_EQ(KxtUsageText(), want);
  // Trailing blanks belong to the text: each line that isn't empty is padded to 73 characters.
  for (const std::string& line : want) EXPECT_TRUE(line.empty() || line.size() == 73) << line;
}

TEST(KxtStartup, UsageOnScreenFromRow5) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, ConsoleTestRig::TestProgram(), false);
  ProgramEnd end = rig.ExpectStop([] { RunKxt({"/?"}); });
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(rig.Text(2, 12, 45), kKxtTitle);
  std::vector<std::string> usage = KxtUsageText();
  // Ten is the number of usage lines. Each is compared over the full 80 columns, so a 73-character
  // line needs 7 blanks after it and an empty one needs 80. A line longer than 80 would make the
  // subtraction wrap.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(rig.Text(5 + i, 1, 80), usage[i] + std::string(80 - usage[i].size(), ' '));
  EXPECT_EQ(rig.Attr(5, 1), kAttrLightCyan);
  // Column 73 is the last one of the padded line, so the colour must cover its trailing blanks
  // too.
  EXPECT_EQ(rig.Attr(5, 73), kAttrLightCyan);
  EXPECT_EQ(rig.tones().tones, (std::vector<ToneEvent>{{1500, 300}}));
}

TEST(KxtStartup, BadParameterOnRow5InLightRedWithLowBeep) {
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, ConsoleTestRig::TestProgram(), false);
  ProgramEnd end = rig.ExpectStop([] { RunKxt({"/BASE=ABCDEFGHI"}); });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(rig.Row(5), "/BASE=nnnnnnnn invalid");
  EXPECT_EQ(rig.Attr(5, 1), kAttrLightRed);
  // The first number tells the two endings apart: 200 here, 1500 for the help text.
  EXPECT_EQ(rig.tones().tones, (std::vector<ToneEvent>{{200, 300}}));
  EXPECT_TRUE(rig.screen().cursor().visible);
}

TEST(KxtStartup, StartUpFillsTheSettings) {
  kxp::testing::TempDir dir;
  kxp::testing::WriteFile(dir / "TAPE.EXE", "x");
  kxp::testing::WriteFile(dir / "KXT.CTL", "KXPSHELVERBASE D:\\DB\n");
  // Declared after dir, so it is destroyed first and the directory is no longer current when dir
  // goes away.
  kxp::testing::ScopedCwd cwd(dir.path());
  ConsoleTestRig rig(ConsoleTestRig::kFullScreen, ConsoleTestRig::TestProgram(), false);
  // Set before StartKxt, which takes the start time from this clock.
  rig.clock().now = {1994, 2, 3, 4, 5, 6};
  // The /BASELOC= value differs from the one in KXT.CTL, so the result shows which of them wins.
  const KxtSettings s = StartKxt({"/TAPENAME=MY_TAPE", "/BASE=cat", "/BASELOC=C:\\ELSE"});
  EXPECT_EQ(s.single_tape_label, "MY TAPE");
  EXPECT_EQ(s.database.database_file, "CAT.DTA");
  // KXPSHELVERBASE replaced /BASELOC=; the choice made the database path.
  EXPECT_EQ(s.control.base_location, "D:\\DB");
  EXPECT_EQ(s.database_path(), "D:\\DB\\CAT.DTA");
  // The base name is the file name without .DTA.
  EXPECT_EQ(s.database.base_name, "CAT");
  // The TAPE.EXE found, by its path.
  EXPECT_EQ(s.control.tape_program, std::filesystem::weakly_canonical(dir / "TAPE.EXE").string());
  EXPECT_EQ(s.start_time, (LocalTime{1994, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rig.Text(2, 12, 45), kKxtTitle);
  EXPECT_EQ(Console().stop_row, 23);
}

TEST(KxtStartup, VolumesOnlyNoteFollowsTheDatabaseChoice) {
  // Both settings run the same steps on a fresh rig, so a note from one pass can't show up in the
  // other.
  for (bool volumes_only : {false, true}) {
    ConsoleTestRig rig;
    KxtSettings settings;
    settings.control.base_location = "D:\\DB";
    settings.database.database_file = "CAT.DTA";
    settings.volumes_only = volumes_only;
    ChooseKxtDatabase(settings);
    EXPECT_EQ(settings.database_path(), "D:\\DB\\CAT.DTA");
    EXPECT_EQ(settings.database.base_name, "CAT");
    EXPECT_EQ(Console().stop_row, 23);
    if (volumes_only) {
      EXPECT_EQ(rig.Text(6, 3, 68),
                "KXT will only collect volumes and no internal files from the tape(s)");
      EXPECT_EQ(rig.Attr(6, 3), kAttrYellow);
    } else {
      // Without the switch the row stays blank over columns 2 to 79, which includes columns 3 to
      // 70 where the note would stand.
      EXPECT_EQ(rig.Text(6, 2, 78), std::string(78, ' '));
    }
  }
}

}  // namespace
}  // namespace kxp::kxt
