/*
 * Runs argument lists through ReadCommandLine and compares either the settings they leave or the
 * text they stop with. Parse sets up the console rig and turns the ProgramEnd thrown by a stop
 * into plain fields, so the tests are mostly tables of arguments and expected results. One table
 * covers the switches and another the stops, while the masks have a test of their own because
 * their order, cutting and number matter.
 */
#include "kxe/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_testing.h"

namespace kxp::kxe {
namespace {

// The console clock says 15 June 1993.
struct Parsed {
  // After a stop this still holds what the arguments before the bad one had set.
  KxeSettings settings;
  std::string stop;  // the FatalStop text, "" when the arguments were taken
  // Kept apart from the text, so that a stop with an empty message would still differ from no
  // stop.
  bool stopped = false;
};

// The rig has to exist before the call: it supplies the clock that /TOOLD=-n counts from and makes
// FatalStop throw instead of ending the test program. Each call starts from fresh settings.
Parsed Parse(const std::vector<std::string>& args) {
  ConsoleTestRig rig;
  Parsed out;
  try {
    ReadCommandLine(args, out.settings);
  } catch (const ProgramEnd& end) {
    out.stop = end.message;
    out.stopped = true;
  }
  return out;
}

// Gives "M0", "M1" and so on, none of which reads as a switch or as a help word.
std::vector<std::string> Masks(int n) {
  std::vector<std::string> masks;
  for (int i = 0; i < n; ++i) masks.push_back("M" + std::to_string(i));
  return masks;
}

TEST(KxeCommandLine, Switches) {
  // Each row lists the whole outcome, so a switch that touched a neighbouring field would show.
  // The months back count from June 1993: -1 gives 5/1993 and -12 gives 6/1992. 65535 months are
  // 5461 years and 3 months, so the month is March, and the year expected is 1, not a negative
  // one.
  struct Case {
    std::vector<std::string> args;
    std::string database_file, base_location, drive;
    uint16_t month, year;
    bool no_restart, manual;
  } cases[] = {
      {{"*.*"}, "", "", "", 0, 0, false, false},
      {{"*.*", "/base=abc"}, "ABC.DTA", "", "", 0, 0, false, false},
      {{"*.*", "/BASE=ABCDEFGH"}, "ABCDEFGH.DTA", "", "", 0, 0, false, false},
      {{"*.*", "/BASELOC=D:\\DB\\"}, "", "D:\\DB", "", 0, 0, false, false},
      {{"*.*", "/BASELOC=C:\\"}, "", "C:\\", "", 0, 0, false, false},
      {{"*.*", "/BASELOC=\\"}, "", "\\", "", 0, 0, false, false},
      // Whole: cut, it would name another directory.
      {{"*.*", "/BASELOC=\\" + std::string(80, 'd')},
       "",
       "\\" + std::string(80, 'D'),
       "",
       0,
       0,
       false,
       false},
      {{"*.*", "/drive=b"}, "", "", "B:\\", 0, 0, false, false},
      {{"*.*", "/DRIVE=1"}, "", "", "1:\\", 0, 0, false, false},
      {{"*.*", "/DRIVE=A", "/DRIVE=C"}, "", "", "C:\\", 0, 0, false, false},
      {{"*.*", "/NORESTART", "/manual"}, "", "", "", 0, 0, true, true},
      // The age limit forms.
      {{"*.*", "/TOOLD=1293"}, "", "", "", 12, 1993, false, false},
      {{"*.*", "/TOOLD=0093"}, "", "", "", 0, 1993, false, false},
      {{"*.*", "/TOOLD=1399"}, "", "", "", 13, 1999, false, false},
      {{"*.*", "/TOOLD=-0"}, "", "", "", 6, 1993, false, false},
      {{"*.*", "/TOOLD=-1"}, "", "", "", 5, 1993, false, false},
      {{"*.*", "/TOOLD=-12"}, "", "", "", 6, 1992, false, false},
      {{"*.*", "/TOOLD=-000012"}, "", "", "", 5, 1993, false, false},  // "00001"
      {{"*.*", "/TOOLD=-65535"}, "", "", "", 3, 1, false, false},
      // "-" alone leaves the month and marks the year.
      {{"*.*", "/TOOLD=1293", "/TOOLD=-"}, "", "", "", 12, kAgeLimitOffMark, false, false},
      {{"*.*", "/TOOLD=-", "/TOOLD=0595"}, "", "", "", 5, 1995, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Parsed p = Parse(c.args);
    // ASSERT, because after a stop the settings are only half filled and comparing them would
    // mislead.
    ASSERT_FALSE(p.stopped) << p.stop;
    const KxeSettings& s = p.settings;
    EXPECT_EQ(s.database.database_file, c.database_file);
    EXPECT_EQ(s.control.base_location, c.base_location);
    EXPECT_EQ(s.diskette_drive, c.drive);
    EXPECT_EQ(s.age_limit.month, c.month);
    EXPECT_EQ(s.age_limit.year, c.year);
    EXPECT_EQ(s.no_restart, c.no_restart);
    EXPECT_EQ(s.manual, c.manual);
  }
}

TEST(KxeCommandLine, Masks) {
  // Six arguments give five masks: "/TOOLD=-" is used up as a switch and leaves no gap in the
  // order. The 16-letter name is cut to 12.
  Parsed p = Parse({"readme.*", "/XYZ", "ABCDEFGHIJKLMNOP", "=tmp", "/TOOLD=-", "*"});
  ASSERT_FALSE(p.stopped) << p.stop;
  ASSERT_EQ(p.settings.masks.size(), 5u);
  EXPECT_EQ(p.settings.masks[0], "README.*");
  EXPECT_EQ(p.settings.masks[1], "/XYZ");  // not a switch: a mask
  EXPECT_EQ(p.settings.masks[2], "ABCDEFGHIJKL");
  EXPECT_EQ(p.settings.masks[3], "=TMP");
  EXPECT_EQ(p.settings.masks[4], "*");

  // The largest number accepted; one more is among the stops below.
  p = Parse(Masks(50));
  ASSERT_FALSE(p.stopped) << p.stop;
  EXPECT_EQ(p.settings.masks.size(), 50u);
}

TEST(KxeCommandLine, Stops) {
  std::vector<std::string> fifty_one = Masks(51);
  std::vector<std::string> then_help = Masks(51);
  then_help.push_back("?");
  // A row with two faults also fixes which one is reported. "/h" before "/BASE=" ends with "?", as
  // the bad switch behind it is not reached, and -65536 is one more than the largest count taken
  // above.
  struct Case {
    std::vector<std::string> args;
    std::string stop;
  } cases[] = {
      {{}, "No masks supplied !"},
      {{"/TOOLD=-"}, "No masks supplied !"},
      {{"/NORESTART", "/MANUAL", "/DRIVE=A"}, "No masks supplied !"},
      {fifty_one, "Too many masks supplied !"},
      {then_help, "Too many masks supplied !"},  // the 51st stops before "?"
      {{"*.*", "?"}, "?"},
      {{"/h", "/BASE="}, "?"},
      {{"*.*", "/?"}, "?"},
      {{"*.*", "H"}, "?"},
      {{"*.*", "/BASE="}, "/BASE=nnnnnnnn invalid"},
      {{"*.*", "/BASE=ABCDEFGHI"}, "/BASE=nnnnnnnn invalid"},
      {{"*.*", "/DRIVE="}, "/DRIVE invalid"},
      {{"*.*", "/DRIVE=12"}, "/DRIVE invalid"},
      {{"*.*", "/TOOLD=12/93"}, "/TOOLD=mmyy invalid format"},
      {{"*.*", "/TOOLD="}, "/TOOLD=mmyy invalid format"},
      {{"*.*", "/TOOLD=129"}, "/TOOLD=mmyy invalid format"},
      {{"*.*", "/TOOLD=X293"}, "/TOOLD=mmyy [mm] invalid"},
      {{"*.*", "/TOOLD=12X3"}, "/TOOLD=mmyy [yy] invalid"},
      {{"*.*", "/TOOLD=-X"}, "/TOOLD=-nnn [nnn] invalid"},
      {{"*.*", "/TOOLD=-65536"}, "/TOOLD=-nnn [nnn] invalid"},
      {{"*.*", "/TOOLD=--1"}, "/TOOLD=-nnn [nnn] invalid"},
  };
  for (const Case& c : cases) {
    // back() on an empty list is undefined, and the first row has no arguments.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    Parsed p = Parse(c.args);
    EXPECT_TRUE(p.stopped);
    EXPECT_EQ(p.stop, c.stop);
  }
}

}  // namespace
}  // namespace kxp::kxe
