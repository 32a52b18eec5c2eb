#include "kxe/recatalog.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_testing.h"

namespace kxp::kxe {
namespace {

TEST(Recatalog, AutomaticSwitchesAddedOnce) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", " /CATALOG /NW /NP"},
      {"/catalog", "/catalog /NW /NP"},
      {"/NW", "/NW /CATALOG /NP"},
      {"/X /NPX /CATALOGUE", "/X /NPX /CATALOGUE /NW"},
  };
  for (const auto& c : cases) {
    Text p(c.in);
    AddAutomaticSwitches(p);
    EXPECT_EQ(p, c.out) << c.in;
    AddAutomaticSwitches(p);
    EXPECT_EQ(p, c.out) << "second call on " << c.in;
  }
}

TEST(Recatalog, SwitchesCutAt127) {
  Text p(std::string(120, 'X'));
  AddAutomaticSwitches(p);
  EXPECT_EQ(p.length(), 127);
  EXPECT_EQ(p.view().substr(120), " /CATAL");
}

TEST(Recatalog, CommandLine) {
  Text params;
  AddAutomaticSwitches(params);
  EXPECT_EQ(ShelverCommandLine("C:\\DB\\SHELVER.EXE", params, "", "A:\\", "ARCHIVE"),
            "C:\\DB\\SHELVER.EXE  /CATALOG /NW /NP  /A: /FARCHIVE");
  EXPECT_EQ(ShelverCommandLine("S.EXE", "/NW", "/Q /R", "B:\\", "X"), "S.EXE /NW /Q /R /B: /FX");
}

// The command line must reach SHELVER whole: a program path cut at a
// blank, or cut with the line at 255, starts another program (or none), cut
// arguments lose the drive or the database. A path longer than a DOS one
// is a host path like any other.
TEST(Recatalog, CommandThatCannotReachShelverWholeStops) {
  ConsoleTestRig rig;
  const std::string p63 = "/" + std::string(54, 'p') + "/SHELVER";  // 63 characters
  // "  /CATALOG /NW /NP  /A: /FARCHIVE": 33 characters of arguments.
  const std::string p222 = "/" + std::string(213, 'p') + "/SHELVER";
  struct Case {
    std::string program, parameters, options;
    bool manual;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"/opt/SHELVER.EXE", "", "", false, nullptr},
      {p63, "", "", false, nullptr},
      {p63 + "X", "", "", false, nullptr},
      {p222, "", "", false, nullptr},
      // A host path: no limit of the command line's.
      {p222 + "X", "", "", false, nullptr},
      {p222 + std::string(200, 'X'), "", "", false, nullptr},
      {"/home/my disks/SHELVER.EXE", "", "", false, kShelverPathBlank},
      // " " + 93 + " /CATALOG /NW /NP" + " " + "" + " /A: /FARCHIVE": 126.
      {"S", std::string(93, 'x'), "", false, nullptr},
      {"S", std::string(94, 'x'), "", false, kShelverCommandTooLong},
      {"S", std::string(94, 'x'), "", true, nullptr},
      {"S", "/NW", std::string(127, 'o'), true, kShelverCommandTooLong},
      {"S", std::string(127, 'x'), "", false, kShelverCommandTooLong},
  };
  for (const Case& c : cases) {
    KxeSettings settings;
    settings.control.shelver_program = std::string(c.program);
    settings.shelver_parameters = Text(c.parameters);
    settings.base_options = Text(c.options);
    settings.manual = c.manual;
    settings.diskette_drive = "A:\\";
    settings.database.base_name = "ARCHIVE";
    SCOPED_TRACE(c.program + " " + c.parameters + " " + c.options);
    if (c.message) {
      EXPECT_EQ(rig.ExpectStop([&] { CheckShelverCommand(settings); }).message, c.message);
    } else {
      CheckShelverCommand(settings);
    }
    EXPECT_EQ(settings.shelver_parameters, Text(c.parameters));  // left for Recatalog
  }
}

TEST(Recatalog, ShelverBaseIsTheDatabasesDirectory) {
  struct {
    const char *path, *base;
  } cases[] = {
      {"C:\\DB\\ARCHIVE.DTA", "C:\\DB\\"},
      {"C:\\ARCHIVE.DTA", "C:\\"},
      {"A:ARCHIVE.DTA", "A:"},
      {"/home/me/disks\\ARCHIVE.DTA", "/home/me/disks\\"},
      {"/home/me/disks/ARCHIVE.DTA", "/home/me/disks/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShelverBase(c.path), c.base) << c.path;
}

TEST(Recatalog, SwapPath) {
  EXPECT_EQ(ShelverSwapPath(""), "KXE$$$$$.SWP");
  EXPECT_EQ(ShelverSwapPath("D:\\SWAP\\"), "D:\\SWAP\\KXE$$$$$.SWP");
}

}  // namespace
}  // namespace kxp::kxe
