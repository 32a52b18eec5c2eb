// Hostile names: texts holding "$", "`", ";", quotes, blanks and bytes
// above 127 in every place a user or a control file can put one arrive
// literally where they go: in the tape program's path (started through the
// command interpreter), in the temp directory its report is redirected to,
// in the database's directory and name, and in the tape label and comment
// (records and screen). A shell that saw any of them would run something
// else, or nothing, and the catalog would not get the tape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "media/diskette_medium.h"
#include "platform/cp437.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

const std::string kSampleTape = KXP_SOURCE_DIR "/tests/fixtures/tape/sample";

// A directory name a shell would act on in several ways (no blank: a
// control-file value ends at one; no backslash: it separates directories).
// Upper case, as control-file words are.
const std::string kHostileDir = "D$HOME`ID`;ID|&<>'\"X\xe9\x81";

// A word as the stand-in tape program logs it: blanks, control and
// non-ASCII bytes as \xHH.
std::string LoggedWord(const std::string& word) {
  std::string out;
  for (unsigned char ch : word) {
    if (ch <= ' ' || ch >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

TEST(HostileNames, ReachTheTapeProgramTheFilesAndTheScreenLiterally) {
  struct Case {
    const char* where;
    bool program_dir, temp_dir, database_dir;
  } cases[] = {
      {"tape program path", true, false, false},
      {"temp directory (report redirection)", false, true, false},
      {"database directory and name", false, false, true},
  };
  // Label and comment as typed on the command line: blanks inside too.
  const std::string label = "$`;'\" \xe9X|";
  const std::string comment = "$(id) `id`; 'q\" \xe9\xff & > <";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    tu::TempDir root;
    const std::string plain = root / "plain";
    const std::string hostile = root / kHostileDir;
    std::filesystem::create_directory(plain);
    std::filesystem::create_directory(hostile);
    const std::string program_dir = c.program_dir ? hostile : plain;
    const std::string temp_dir = c.temp_dir ? hostile : plain;
    const std::string db_dir = c.database_dir ? hostile : plain;
    const std::string base = c.database_dir ? "$A;`B`'" : "MAIN";
    std::filesystem::create_symlink(tu::BinPath("faketape"), program_dir + "/faketape");
    tu::WriteFile(db_dir + "/" + base + ".DTA", "");
    tu::WriteFile(db_dir + "/" + base + ".SUM", "");
    tu::WriteFile(root / "KXT.CTL", "TAPEPROGRAMPATH " + program_dir + "/FAKETAPE\n" +
                                        "KXPTEMPDIRECTORY " + temp_dir + "\n" +
                                        "KXPSWAPDIRECTORY " + temp_dir + "\n");
    tu::RunOptions opt;
    opt.cwd = root.path();
    opt.env = {{"FAKETAPE_DIR", kSampleTape}, {"FAKETAPE_LOG", root / "tape.log"}};
    opt.unset_env = {"TERM", "KXP_FAULTS"};
    tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/BASELOC=" + db_dir, "/BASE=" + base,
                               "/TAPENAME=" + label, "/TAPECOMM=" + comment},
                              opt);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // The tape program ran three times with its own words, writing where
    // it was told.
    const std::string log = tu::ReadFile(root / "tape.log");
    EXPECT_THAT(log, HasSubstr("args: SEARCH /P /S\n"));
    EXPECT_THAT(log, HasSubstr("args: SEARCH \\*.* /P /S /V=2\n"));
    EXPECT_THAT(log, HasSubstr("stdout: " + LoggedWord(temp_dir) + "/KXT$$$$$.TAP\n")) << log;
    // The records hold the label and the comment byte for byte.
    std::vector<DtaRecord> dta = tu::DecodeAllDta(tu::ReadFile(db_dir + "/" + base + ".DTA"));
    ASSERT_EQ(dta.size(), 8u);
    for (const DtaRecord& d : dta) EXPECT_EQ(d.VolumeLabel.view().substr(0, label.size()), label);
    std::vector<SumRecord> sum = tu::DecodeAllSum(tu::ReadFile(db_dir + "/" + base + ".SUM"));
    ASSERT_EQ(sum.size(), 1u);
    // Upper-cased as every parameter is, and filled to its 40 characters.
    std::string stored_comment = comment;
    for (char& ch : stored_comment)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    stored_comment.resize(40, ' ');
    EXPECT_EQ(sum[0].Comment, stored_comment);
    // The screen shows them as they are (each byte as its code page 437
    // character).
    EXPECT_THAT(r.out, HasSubstr("on " + Cp437ToUtf8(label))) << r.out;
    // Nothing was run in the current directory or beside the files.
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "plain" || name == kHostileDir || name == "KXT.CTL" || name == "tape.log")
          << name;
    }
  }
}

// KXE starts SHELVER directly (no command interpreter): the program's path
// from the control file and the words of SHLPARM reach it as they are, one
// argument per blank-separated word.
TEST(HostileNames, ReachShelverLiterally) {
  tu::TempDir root;
  const std::string hostile = root / kHostileDir;
  for (const std::string& d : {root / "db", root / "work", root / "disk", hostile})
    std::filesystem::create_directory(d);
  std::filesystem::copy_file(tu::BinPath("fakeshelver"), hostile + "/SHELVER.EXE");
  std::filesystem::permissions(hostile + "/SHELVER.EXE", std::filesystem::perms::owner_all);
  tu::WriteFile(root / "work/KXE.CTL", "KXPSHELVERPROG " + hostile + "/SHELVER.EXE\n");
  const std::time_t when = 740140208;
  tu::WriteFile(root / "db/ARCHIVE.DTA",
                tu::ImageBytes(tu::Dta("README  .TXT", "DISK01",
                                       {.size = 1, .stamp = diskette::FileStampOf(when)})));
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFileAt(root / "disk/README.TXT", "x", when);
  const std::string words = "$HOME `id`;id '\"q\" \xe9\xff|&";
  tu::RunOptions opt;
  opt.cwd = root / "work";
  opt.stdin_text = "Y\n\n";  // the answer with its line end, then Enter at the mount prompt
  opt.env = {{"PATH", "/usr/bin:/bin"},
             {"KXP_DRIVE_A", root / "disk"},
             {"FAKESHELVER_LOG", root / "shelver.log"},
             {"SHLPARM", words}};
  opt.unset_env = {"SHLBASE", "SHELVER", "KXP_FAULTS", "TERM"};
  tu::RunResult r = tu::Run(
      {tu::BinPath("kxe"), "*.*", "/BASELOC=" + (root / "db"), "/DRIVE=A", "/NORESTART"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(tu::Exists(root / "disk/README.TXT")) << r.out;
  EXPECT_EQ(tu::ReadFile(root / "shelver.log"), "args: $HOME `id`;id '\"q\" " +
                                                    LoggedWord("\xe9\xff|&") +
                                                    " /CATALOG /NW /NP /A: /FARCHIVE\ndrive A:\n");
}

// A symbolic link planted at a fixed name in a shared directory is never
// written through: the run stops with that file's message and the link's
// target keeps its bytes (UPGRADE's own name: upgrade_test.cc).
// kxp-shelver sorts with run files beside the database: a link planted at
// one stops it with the run file and the real reason, the link's target
// and the catalog untouched.
TEST(HostileNames, LinkAtTheCataloguersRunFileIsNotFollowed) {
  tu::TempDir root;
  for (const char* d : {"db", "disk"}) std::filesystem::create_directory(root / d);
  std::string dta;
  for (int i = 0; i < 3000; ++i)
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i), "OTHER", {.size = 1}));
  tu::WriteFile(root / "db/MAIN.DTA", dta);
  tu::WriteFile(root / "db/MAIN.SUM", "");
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFile(root / "disk/A.TXT", "a");
  tu::WriteFile(root / "victim", "victim");
  std::filesystem::create_symlink(root / "victim", root / "db/STEMP1");
  tu::RunOptions opt = tu::ProgramOptions(root.path(), {{"SHLBASE", root / "db"},
                                                        {"KXP_DRIVE_A", root / "disk"},
                                                        {"KXP_HEAP", "64K"},
                                                        {"KXP_EMS_PAGES", "0"}});
  tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FMAIN"}, opt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot sort "));
  EXPECT_THAT(r.err, HasSubstr("/db/STEMP1: Too many levels of symbolic links\n")) << r.err;
  EXPECT_EQ(tu::ReadFile(root / "victim"), "victim");
  EXPECT_TRUE(tu::ReadFile(root / "db/MAIN.DTA") == dta) << "the database changed";
}

TEST(HostileNames, LinksAtFixedNamesAreNotFollowed) {
  constexpr const char* kLoop = "Too many levels of symbolic links";
  struct Case {
    const char* name;
    bool in_temp_dir;  // else beside the database
    const char* message;
    // On standard error after "kxt: <the link's path>: "; null: not checked.
    const char* reason;
  } cases[] = {
      {"KXT$$$$$.DTA", true, "Unable to open temporary DTA file", "a symbolic link"},
      {"KXT$$$$$.SUM", true, "Unable to open temporary SUM file", "a symbolic link"},
      {"KXT$$$$$.TAP", true, "Tape-program did not create file", "a symbolic link"},
      {"STEMP1", true, "Unable to pass element to MSort", kLoop},
      // The tape program cannot be started without its swap file: no report.
      {"KXT$$$$$.SWP", true, "Tape-program did not create file",
       "Too many levels of symbolic links, the tape program was not started"},
      {"MAIN.$DT", false, "Unable to open original DTA file", kLoop},
      {"MAIN.$SU", false, "Unable to open original SUM file", kLoop},
      {"KXE$$$$$.FIL", true, "Error on KXE$$$$$.FIL file", nullptr},
  };
  std::string dta;
  for (int i = 0; i < 3000; ++i)
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i), "DISK01", {.size = 1}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    tu::WriteFile(root / "MAIN.DTA", dta);
    tu::WriteFile(root / "MAIN.SUM", "");
    tu::WriteFile(root / "SHELVER.EXE", "");
    tu::WriteFile(root / "victim", "victim");
    const std::string temp = root / "t";
    tu::WriteFile(root / "KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                        "\nKXPTEMPDIRECTORY " + temp + "\nKXPSWAPDIRECTORY " +
                                        temp + "\n");
    tu::WriteFile(root / "KXE.CTL", "KXPTEMPDIRECTORY " + temp + "\n");
    std::filesystem::create_symlink(root / "victim",
                                    (c.in_temp_dir ? temp : root.path()) + "/" + c.name);
    tu::RunOptions opt;
    opt.cwd = root.path();
    opt.stdin_text = "Y";
    opt.env = {{"FAKETAPE_DIR", kSampleTape},
               {"KXP_HEAP", "64K"},
               {"KXP_EMS_PAGES", "0"},
               {"PATH", "/usr/bin:/bin"}};
    opt.unset_env = {"TERM", "KXP_FAULTS", "SHLBASE", "SHELVER", "SHLPARM"};
    const bool kxe = std::string(c.name).starts_with("KXE");
    tu::RunResult r =
        kxe ? tu::Run({tu::BinPath("kxe"), "*.*", "/BASELOC=" + root.path(), "/DRIVE=A"}, opt)
            : tu::Run({tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"}, opt);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr(std::string(c.message) + "\n")) << r.out;
    if (c.reason) {
      // The database is named relative to the working directory.
      EXPECT_EQ(r.err,
                "kxt: " + (c.in_temp_dir ? temp : ".") + "/" + c.name + ": " + c.reason + "\n");
    }
    EXPECT_EQ(tu::ReadFile(root / "victim"), "victim");
    EXPECT_TRUE(tu::ReadFile(root / "MAIN.DTA") == dta) << "the database changed";
  }
}

}  // namespace
}  // namespace kxp
