// Names holding newlines, ESC and other control characters, on real media
// (a directory catalogued by kxp-shelver, a GNU tar archive catalogued by
// KXT through kxp-tape): no text output of the package hands them to the
// terminal as they are. Tables and messages escape them ("\n", "\x1b"),
// CSV keeps a line break inside its quotes and escapes the rest, JSON
// writes "\u001b"; kxrestore still restores the file at its exact name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

const std::string kNewline = "new\nline.txt";
const std::string kEsc = "red\x1b[31mX.txt";
const std::string kTitle = "t\x1b]0;owned\a.txt";  // sets the window title
const std::string kBackslash = "back\\x1bslash.txt";
const std::string kC1 =
    "c1\xc2\x9b"
    "2J.txt";  // CSI, a C1 control, in UTF-8

// What no text of a terminal may hold: every C0 control but the line end
// itself, and DEL.
void ExpectNoControls(const std::string& text, const std::string& what) {
  for (unsigned char c : text) {
    if (c == '\n') continue;
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << what << " holds byte " << int(c) << ":\n" << text;
  }
}

class ControlNames : public ::testing::Test {
 protected:
  ControlNames() {
    for (const char* d : {"db", "t", "disk/sub\x1b[2Jdir", "v", "img"})
      std::filesystem::create_directories(root_ / d);
    for (const std::string& name : {kNewline, kEsc, kTitle, kBackslash, kC1}) {
      tu::WriteFile(root_ / ("disk/" + name), "x");
      tu::WriteFile(root_ / ("v/" + name), "yy");
    }
    tu::WriteFile(root_ / "disk/sub\x1b[2Jdir/in.txt", "zzz");
    // A label is code page 437: its ESC shows as the PC's glyph for it.
    tu::WriteFile(root_ / "disk/.volume-label",
                  "DISK\x1b"
                  "01\n");
  }
  tu::RunOptions Env(std::map<std::string, std::string> more = {}) {
    tu::RunOptions opt = tu::ProgramOptions(root_.path(), std::move(more));
    opt.env["TZ"] = "UTC";
    return opt;
  }
  tu::RunResult Program(const std::string& program, const std::vector<std::string>& args,
                        std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {tu::BinPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::Run(argv, Env(std::move(env)));
  }
  tu::RunResult Shelve() {
    return Program("kxp-shelver", {"/CATALOG", "/A:", "/FARCHIVE"},
                   {{"KXP_DRIVE_A", root_ / "disk"}, {"SHLBASE", root_ / "db"}});
  }
  tu::RunResult Kxt() {
    tu::RunOptions sh = Env();
    sh.cwd = root_ / "v";
    tu::RunResult tar = tu::Run({"/bin/sh", "-c", "tar --sort=name -cf ../img/01.tar *"}, sh);
    EXPECT_EQ(tar.exit_code, 0) << tar.err;
    tu::WriteFile(root_ / "db/TAPES.DTA", "");
    tu::WriteFile(root_ / "db/TAPES.SUM", "");
    std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root_ / "kt");
    tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + root_.path() +
                                            "/kt\nKXPTEMPDIRECTORY " + root_.path() + "/t\n");
    tu::RunOptions opt = Env({{"TAPE", root_ / "img"}});
    opt.cwd = root_ / "db";
    return tu::Run({tu::BinPath("kxt"), "/BASE=TAPES", "/TAPENAME=T1"}, opt);
  }

  tu::TempDir root_;
};

TEST_F(ControlNames, KxfindAndKxlistEscapeThemInTablesAndKeepCsvAndJsonReadable) {
  tu::RunResult r = Shelve();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectNoControls(r.out + r.err, "kxp-shelver");
  ASSERT_EQ(Kxt().exit_code, 0);
  for (const char* db : {"db/ARCHIVE", "db/TAPES"}) {
    SCOPED_TRACE(db);
    const std::string path = root_ / db;
    tu::RunResult table = Program("kxfind", {path, "*.*"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    ExpectNoControls(table.out + table.err, "kxfind");
    EXPECT_THAT(table.out, HasSubstr("    new\\nline.txt"));
    EXPECT_THAT(table.out, HasSubstr("    red\\x1b[31mX.txt"));
    EXPECT_THAT(table.out, HasSubstr("    t\\x1b]0;owned\\a.txt"));
    // A backslash of the name is doubled: "\x1b" above can only be ESC.
    EXPECT_THAT(table.out, HasSubstr("    back\\\\x1bslash.txt"));
    EXPECT_THAT(table.out, HasSubstr("    c1\\xc2\\x9b2J.txt"));
    EXPECT_EQ(table.out.find("\xc2\x9b"), std::string::npos);

    tu::RunResult list = Program("kxlist", {path});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    ExpectNoControls(list.out + list.err, "kxlist");
    EXPECT_THAT(list.out, HasSubstr("  new\\nline.txt\n"));
    EXPECT_THAT(list.out, HasSubstr("  red\\x1b[31mX.txt\n"));

    // CSV: a line break stays inside the quotes, where the format carries
    // it; ESC and BEL, which CSV has no place for, are escaped.
    for (const char* program : {"kxfind", "kxlist"}) {
      std::vector<std::string> args = {"--csv", path};
      if (std::string(program) == "kxfind") args.push_back("*.*");
      tu::RunResult csv = Program(program, args);
      ASSERT_EQ(csv.exit_code, 0) << csv.err;
      ExpectNoControls(csv.out, std::string(program) + " --csv");
      EXPECT_THAT(csv.out, HasSubstr(",\"new\nline.txt\"\n")) << program;
      EXPECT_THAT(csv.out, HasSubstr(",\"red\\x1b[31mX.txt\"\n")) << program;
      EXPECT_THAT(csv.out, HasSubstr(",\"t\\x1b]0;owned\\a.txt\"\n")) << program;

      args[0] = "--json";
      tu::RunResult json = Program(program, args);
      ASSERT_EQ(json.exit_code, 0) << json.err;
      ExpectNoControls(json.out, std::string(program) + " --json");
      EXPECT_THAT(json.out, HasSubstr("\"new\\u000aline.txt\"")) << program;
      EXPECT_THAT(json.out, HasSubstr("\"red\\u001b[31mX.txt\"")) << program;
      EXPECT_THAT(json.out, HasSubstr("\"back\\\\x1bslash.txt\"")) << program;
      EXPECT_THAT(json.out, HasSubstr("\"c1\\u009b2J.txt\"")) << program;
      EXPECT_THAT(csv.out, HasSubstr(",\"c1\\xc2\\x9b2J.txt\"\n")) << program;
    }
  }
  // A directory's name too.
  EXPECT_THAT(Program("kxfind", {root_ / "db/ARCHIVE", "in.txt"}).out,
              HasSubstr("    sub\\x1b[2Jdir/in.txt\n"));
}

TEST_F(ControlNames, KxrestoreShowsThemEscapedAndRestoresTheExactName) {
  ASSERT_EQ(Shelve().exit_code, 0);
  tu::RunResult r = Program("kxrestore", {"--to", root_ / "out", root_ / "db/ARCHIVE", "*.*"},
                            {{"KXP_DRIVE_A", root_ / "disk"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectNoControls(r.out + r.err, "kxrestore");
  EXPECT_THAT(r.out, HasSubstr("restored red\\x1b[31mX.txt (1 bytes from "));
  EXPECT_THAT(r.out, HasSubstr("restored new\\nline.txt (1 bytes from "));
  for (const std::string& name : {kNewline, kEsc, kTitle, kBackslash})
    EXPECT_EQ(tu::ReadFile(root_ / ("out/" + name)), "x") << name;
  // A file that is not restored is named escaped too.
  r = Program("kxrestore", {"--to", root_ / "out", root_ / "db/ARCHIVE", "*.*"},
              {{"KXP_DRIVE_A", root_ / "disk"}});
  ExpectNoControls(r.out + r.err, "kxrestore");
  EXPECT_THAT(r.out, HasSubstr("skipped red\\x1b[31mX.txt: exists"));
}

// The path of KXT's stop message, printed on stderr after the screen, is
// escaped (the screen itself shows a code page 437 glyph for every byte).
TEST_F(ControlNames, KxtNamesAPathOnStderrEscaped) {
  std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root_ / "kt");
  tu::WriteFile(root_ / "db/TAPES.DTA", "");
  tu::WriteFile(root_ / "db/TAPES.SUM", "");
  tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + root_.path() + "/kt\nKXPTEMPDIRECTORY " +
                                          root_.path() + "/gone\x1b[2J\n");
  tu::RunOptions opt = Env({{"TAPE", root_ / "img"}});
  opt.cwd = root_ / "db";
  tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/BASE=TAPES", "/TAPENAME=T\x1b[2J"}, opt);
  EXPECT_EQ(r.exit_code, 1);
  ExpectNoControls(r.out + r.err, "kxt");
  EXPECT_THAT(r.err, HasSubstr("/GONE\\x1b[2J: No such file or directory\n"));
}

}  // namespace
}  // namespace kxp
