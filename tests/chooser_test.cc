// KXT's start-up through the control file and the database choice, run as
// a program in line mode (standard input and output are pipes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNote =
    "KXT will only collect volumes and no internal files from the tape(s)";

class KxtChooserTest : public ::testing::Test {
 protected:
  KxtChooserTest() {
    // The tape program is found through the control file.
    tu::WriteFile(work_ / "TAPE.EXE", "");
    tu::WriteFile(work_ / "KXT.CTL", "; test settings\nTAPEPROGRAMPATH TAPE.EXE\n");
  }

  // Runs KXT with /NOFILES (whose note shows that the choice was made).
  // After the chooser's input comes an empty tape label, which ends the tape
  // loop at its first prompt.
  tu::RunResult Kxt(std::vector<std::string> args, const std::string& chooser_input = "") {
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/NOFILES"};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt;
    opt.cwd = work_.path();
    opt.stdin_text = chooser_input + "\n";
    opt.env = {{"KXP_DRIVE_D", drive_d_.path()}, {"PATH", empty_.path()}};
    opt.unset_env = {"TERM"};
    return tu::Run(argv, opt);
  }

  static void ExpectChosen(const tu::RunResult& r) {
    EXPECT_THAT(r.out, HasSubstr(kNote));
    for (const char* error : {"No databases found !", "Error on selection !",
                              "Error while init the picklist !", "Invalid option"}) {
      EXPECT_THAT(r.out, Not(HasSubstr(error)));
    }
    EXPECT_NE(r.exit_code, -1) << r.err;
  }

  static void ExpectStop(const tu::RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(message + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr(kNote)));
  }

  tu::TempDir work_;     // the current directory
  tu::TempDir drive_d_;  // drive D
  tu::TempDir empty_;    // the only PATH directory
};

TEST_F(KxtChooserTest, NoDatabaseFile) {
  std::filesystem::create_directory(work_ / "DIR.DTA");  // a directory is no database
  ExpectStop(Kxt({}), "No databases found !");
}

TEST_F(KxtChooserTest, OnlyDatabaseIsTakenWithoutAList) {
  tu::WriteFile(work_ / "MAIN.DTA", "");
  tu::WriteFile(work_ / "MAIN.SUM", "");
  tu::RunResult r = Kxt({});
  ExpectChosen(r);
  EXPECT_THAT(r.out, Not(HasSubstr("  1  MAIN.DTA")));
}

TEST_F(KxtChooserTest, TwoDatabasesEscStops) {
  tu::WriteFile(work_ / "A.DTA", "");
  tu::WriteFile(work_ / "B.DTA", std::string(1500, 'b'));
  tu::RunResult r = Kxt({}, "\x1b");
  ExpectStop(r, "Error on selection !");
  EXPECT_THAT(r.out, HasSubstr("  1  A.DTA "));
  EXPECT_THAT(r.out, HasSubstr("  2  B.DTA "));
  // B.DTA: 2 kilobytes, then its date and time.
  EXPECT_THAT(r.out,
              ::testing::ContainsRegex(
                  "  2  B\\.DTA +2  [ 1][0-9]/[0-3][0-9]/[0-9][0-9]  [ 1][0-9]:[0-5][0-9][ap]"));
}

TEST_F(KxtChooserTest, TwoDatabasesChoosingTheSecond) {
  tu::WriteFile(work_ / "A.DTA", "");
  tu::WriteFile(work_ / "B.DTA", "");
  tu::WriteFile(work_ / "B.SUM", "");
  tu::RunResult r = Kxt({}, "2");
  ExpectChosen(r);
  EXPECT_THAT(r.out, HasSubstr("  2  B.DTA "));
}

TEST_F(KxtChooserTest, NamedDatabaseIsNotSearchedFor) {
  // No .DTA file anywhere: /BASE= takes the name without looking.
  ExpectChosen(Kxt({"/BASE=abc"}));
  ExpectChosen(Kxt({"/BASE=ABC", "/BASELOC=D:\\NOWHERE\\"}));
}

TEST_F(KxtChooserTest, BaseLocationEndingInAColon) {
  tu::WriteFile(drive_d_ / "ONLY.DTA", "");
  ExpectChosen(Kxt({"/BASELOC=d:"}));
  tu::WriteFile(drive_d_ / "OTHER.DTA", "");
  tu::RunResult r = Kxt({"/BASELOC=D:"}, "1");
  ExpectChosen(r);
  EXPECT_THAT(r.out, HasSubstr("  1  ONLY.DTA "));
  EXPECT_THAT(r.out, HasSubstr("  2  OTHER.DTA "));
}

TEST_F(KxtChooserTest, EmptyBaseLocationIsTheCurrentDirectory) {
  tu::WriteFile(drive_d_ / "ELSEWHERE.DTA", "");
  ExpectStop(Kxt({}), "No databases found !");
  tu::WriteFile(work_ / "HERE.DTA", "");
  ExpectChosen(Kxt({}));
}

TEST_F(KxtChooserTest, ControlFileBaseReplacesTheCommandLine) {
  std::filesystem::create_directory(drive_d_ / "db");
  tu::WriteFile(drive_d_ / "db/MAIN.DTA", "");
  tu::WriteFile(work_ / "KXT.CTL", "TAPEPROGRAMPATH TAPE.EXE\r\nkxpshelverbase d:\\db\\\r\n");
  ExpectChosen(Kxt({"/BASELOC=D:\\NOWHERE"}));
}

TEST_F(KxtChooserTest, BadControlFilesStop) {
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"KXT.CTL", "KXPTEMPDIRECTORY\n", "KXPTEMPDIRECTORY no directory"},
      {"KXT.CTL", " ;comment\n", "Invalid option in CTL file * ;comment*"},
      {"KXT.CTL", "ExcludeFile * *.BAK\r\n", "Invalid option in CTL file *ExcludeFile * *.BAK*"},
      {"KXT.CTL", "KXPSWAPDIRECTORY D:\\NONE\n", "KXPSWAPDIRECTORY directory not found"},
      // (No tape program path and none found: tests/kxp_tape_test.cc, with a
      // KXT that has no TAPE.EXE beside it.)
  };
  std::filesystem::remove(work_ / "TAPE.EXE");
  tu::WriteFile(work_ / "MAIN.DTA", "");
  for (const Case& c : cases) {
    tu::WriteFile(work_ / c.file, c.text);
    SCOPED_TRACE(c.text);
    ExpectStop(Kxt({}), c.message);
  }
}

TEST_F(KxtChooserTest, OwnControlFileIsPreferred) {
  tu::WriteFile(work_ / "MAIN.DTA", "");
  tu::WriteFile(work_ / "KXP.CTL", "BOGUS\n");
  ExpectChosen(Kxt({}));
  std::filesystem::remove(work_ / "KXT.CTL");
  ExpectStop(Kxt({}), "Invalid option in CTL file *BOGUS*");
}

}  // namespace
}  // namespace kxp
