// KXE from the selection to its end, run as a program in line mode with
// directories standing for the diskettes (each with a ".volume-label"),
// drive A a link to the one "in the drive", and the stand-in SHELVER
// (tests/fixtures/fakeshelver_main.cc) logging how it was started; one
// diskette in full screen under tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/records_testing.h"
#include "kxe/kxe_testing.h"
#include "media/diskette_medium.h"
#include "platform/filelock.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct Entry {
  std::string name;   // as catalogued (padded 8.3)
  std::string label;  // as stored
};

using kxe::DeleteLine;
using kxe::MountLine;
const char kLeftWarning[] = "WARNING, KXE$$$$$.FIL is left on disk, restart is possible !";
// The time of every diskette file and of its catalog entry: the pass
// removes a file only while it is the catalogued one.
constexpr std::time_t kFileTime = 740140208;

class KxePass : public ::testing::Test {
 protected:
  KxePass() {
    for (const char* d : {"db", "work", "disks"}) std::filesystem::create_directory(root_ / d);
    std::filesystem::copy_file(tu::BinPath("fakeshelver"), Work("SHELVER.EXE"));
    ::chmod(Work("SHELVER.EXE").c_str(), 0755);
  }

  std::string Work(const std::string& name) const { return root_ / ("work/" + name); }
  void Database(const std::vector<Entry>& entries) {
    std::string bytes;
    for (const Entry& e : entries)
      bytes += tu::ImageBytes(
          tu::Dta(e.name, e.label, {.size = 1, .stamp = diskette::FileStampOf(kFileTime)}));
    tu::WriteFile(root_ / "db/ARCHIVE.DTA", bytes);
  }
  // A diskette: a directory with its label (none when empty) and files.
  void Diskette(const std::string& name, const std::string& label,
                const std::vector<std::string>& files) {
    const std::string dir = root_ / ("disks/" + name);
    std::filesystem::create_directory(dir);
    if (!label.empty()) tu::WriteFile(dir + "/.volume-label", label + "\n");
    for (const std::string& f : files) tu::WriteFileAt(dir + "/" + f, "x", kFileTime);
  }
  void Insert(const std::string& name) {
    std::filesystem::remove(root_ / "drive");
    std::filesystem::create_directory_symlink(root_ / ("disks/" + name), root_ / "drive");
  }
  bool OnDisk(const std::string& disk, const std::string& file) {
    return tu::Exists(root_ / ("disks/" + disk + "/" + file));
  }

  tu::RunOptions Options(std::map<std::string, std::string> env) {
    tu::RunOptions options = tu::ProgramOptions(root_ / "work", std::move(env));
    options.env["KXP_DRIVE_A"] = root_ / "drive";
    options.env["FAKESHELVER_LOG"] = root_ / "shelver.log";
    return options;
  }
  std::vector<std::string> Argv(std::vector<std::string> args) {
    std::vector<std::string> argv = {tu::BinPath("kxe"), "*.*", "/BASELOC=" + (root_ / "db"),
                                     "/DRIVE=A"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // A run with every key given at once.
  tu::RunResult Kxe(std::vector<std::string> args, const std::string& keys,
                    std::map<std::string, std::string> env = {}) {
    tu::RunOptions options = Options(std::move(env));
    options.stdin_text = keys;
    return tu::Run(Argv(std::move(args)), options);
  }
  // A run answered step by step.
  std::unique_ptr<tu::Session> Start(std::vector<std::string> args, const std::string& keys,
                                     std::map<std::string, std::string> env = {}) {
    tu::RunOptions options = Options(std::move(env));
    options.stdin_text = keys;
    return std::make_unique<tu::Session>(Argv(std::move(args)), options);
  }
  // Waits for the mount prompt's `count`-th showing, puts `disk` in the
  // drive and presses Enter.
  void MountAndEnter(tu::Session& s, const std::string& prompt, const std::string& disk,
                     int count = 1) {
    ASSERT_TRUE(s.WaitFor(prompt + "\n", count)) << s.out();
    Insert(disk);
    s.Type("\n");
  }
  std::vector<std::string> Shelver() { return tu::SplitLines(tu::ReadFile(root_ / "shelver.log")); }
  static bool Has(const tu::RunResult& r, const std::string& line) {
    std::vector<std::string> lines = tu::SplitLines(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  tu::TempDir root_;
};

TEST_F(KxePass, SixDiskettesListedFiveAndOne) {
  Database({{"A", "L1"}, {"B", "L2"}, {"C", "L3"}, {"D", "L4"}, {"E", "L5"}, {"F", "L6"}});
  tu::RunResult r = Kxe({}, "YYYYYY\x1b");
  EXPECT_TRUE(Has(r, "Volumes to use  : L1          L2          L3          L4          L5"))
      << r.out;
  EXPECT_TRUE(Has(r, std::string(18, ' ') + "L6")) << r.out;
  EXPECT_TRUE(Has(r, MountLine("L1", "L2"))) << r.out;
  EXPECT_THAT(r.out, HasSubstr(kLeftWarning));
  // Given up at the prompt: the chosen files are not deleted yet.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("given up at a mount prompt"));
}

TEST_F(KxePass, TwoDiskettesWithLabelChecksAndShelver) {
  Database({{"README  .TXT", "DISK01"},
            {"GONE    .TXT", "DISK01"},
            {"A       .BAK", std::string("disk2\0\0\0\0\0\0", 11)},
            {"KEEP    .TXT", "DISK01"}});
  Diskette("d1", "DISK01", {"README.TXT", "KEEP.TXT"});
  Diskette("d2", "disk2", {"A.BAK"});
  Diskette("other", "MYDISK01.234", {});
  Insert("d1");  // mounted already: still asked for
  auto s = Start({}, "YYYN");
  ASSERT_TRUE(s->WaitFor(MountLine("DISK01", "DISK2") + "\n")) << s->out();
  Insert("other");
  s->Type("\n");
  ASSERT_TRUE(s->WaitFor("MYDISK01234  is currently mounted !\n")) << s->out();
  MountAndEnter(*s, MountLine("DISK01", "DISK2"), "d1", 2);
  MountAndEnter(*s, MountLine("DISK2", "NONE"), "d2");
  tu::RunResult r = s->Finish();
  EXPECT_TRUE(Has(r, DeleteLine("README.TXT", "OK"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("GONE.TXT", "ERROR", "not found"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("A.BAK", "OK"))) << r.out;
  EXPECT_FALSE(OnDisk("d1", "README.TXT"));
  EXPECT_TRUE(OnDisk("d1", "KEEP.TXT"));
  EXPECT_FALSE(OnDisk("d2", "A.BAK"));
  // SHELVER ran after each diskette's deletions, the switches added once.
  EXPECT_EQ(Shelver(),
            (std::vector<std::string>{"args: /CATALOG /NW /NP /A: /FARCHIVE", "drive A: KEEP.TXT",
                                      "args: /CATALOG /NW /NP /A: /FARCHIVE", "drive A:"}));
  EXPECT_THAT(r.out, Not(HasSubstr(kLeftWarning)));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.VOL")));
  // GONE.TXT was chosen and is not deleted: the status tells.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("kxe: 1 chosen file was not deleted"));
}

TEST_F(KxePass, UnlabelledDisketteAndAllDeletionsFailing) {
  Database({{"GONE    .TXT", "MYDISK01234"}});
  Diskette("blank", "", {});
  Diskette("d1", "MYDISK01.234", {});
  Insert("blank");
  auto s = Start({}, "Y");
  MountAndEnter(*s, MountLine("MYDISK01234", "NONE"), "blank");
  ASSERT_TRUE(s->WaitFor("IO/ERROR     on diskette drive !\n")) << s->out();
  MountAndEnter(*s, MountLine("MYDISK01234", "NONE"), "d1", 2);
  tu::RunResult r = s->Finish();
  EXPECT_TRUE(Has(r, DeleteLine("GONE.TXT", "ERROR", "not found"))) << r.out;
  EXPECT_EQ(Shelver().size(), 2u);  // still re-catalogued
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(KxePass, EscAtTheSecondDisketteThenTheRestart) {
  Database({{"A       .TXT", "DISK1"}, {"B       .TXT", "DISK2"}, {"C       .TXT", "DISK3"}});
  Diskette("d1", "DISK1", {"A.TXT"});
  Diskette("d2", "DISK2", {"B.TXT"});
  Diskette("d3", "DISK3", {"C.TXT"});
  Insert("d1");
  tu::RunResult r = Kxe({}, "YYY\n\n\x1b");  // a line end right behind Y is its own
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r, DeleteLine("A.TXT", "OK"))) << r.out;
  EXPECT_TRUE(Has(r, MountLine("DISK2", "DISK3"))) << r.out;
  EXPECT_THAT(r.out, HasSubstr(kLeftWarning));
  EXPECT_EQ(tu::ReadFile(Work("KXE$$$$$.VOL")), "DISK1      \n");
  EXPECT_TRUE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_TRUE(OnDisk("d2", "B.TXT"));

  // The next run asks nothing about the files and goes on after DISK1.
  auto s = Start({}, "");
  MountAndEnter(*s, MountLine("DISK2", "DISK3"), "d2");
  MountAndEnter(*s, MountLine("DISK3", "NONE"), "d3");
  r = s->Finish();
  EXPECT_THAT(r.out, Not(HasSubstr("[Y/N/Q]")));
  EXPECT_THAT(r.out, HasSubstr("*                        Last completed : DISK1"));
  EXPECT_THAT(r.out, HasSubstr("WARNING this is a restart, otherwise restart with /NORESTART"));
  EXPECT_FALSE(Has(r, MountLine("DISK1", "DISK2")));
  EXPECT_FALSE(OnDisk("d2", "B.TXT"));
  EXPECT_FALSE(OnDisk("d3", "C.TXT"));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.VOL")));
  EXPECT_EQ(r.exit_code, 0);
}

// A diskette catalogued with a lower-case label is ordered as the pass
// compares it: after Esc behind another diskette, the restart still clears
// it instead of taking it for done.
TEST_F(KxePass, LowerCaseLabelNotSkippedAfterARestart) {
  Database({{"A       .TXT", "XDISK"}, {"B       .TXT", "adisk"}});
  Diskette("x", "XDISK", {"A.TXT"});
  Diskette("a", "adisk", {"B.TXT"});
  Insert("a");
  tu::RunResult r = Kxe({}, "YY\n\n\x1b");
  EXPECT_TRUE(Has(r, MountLine("ADISK", "XDISK"))) << r.out;
  EXPECT_FALSE(OnDisk("a", "B.TXT"));

  Insert("x");
  r = Kxe({}, "\n");
  EXPECT_FALSE(OnDisk("x", "A.TXT")) << r.out;
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(KxePass, RestartStates) {
  Database({{"A       .TXT", "DISK1"}});
  Diskette("d1", "DISK1", {"A.TXT"});
  Insert("d1");
  // Esc at the first prompt: restart at the first volume.
  tu::RunResult r = Kxe({}, "Y\x1b");
  ASSERT_TRUE(tu::Exists(Work("KXE$$$$$.FIL"))) << r.out;
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.VOL")));
  r = Kxe({}, "\x1b");
  EXPECT_THAT(r.out, HasSubstr("Restart at FIRST volume"));

  // The marker above every label: nothing to do, a normal end.
  tu::WriteFile(Work("KXE$$$$$.VOL"), "ZZZ\n");
  r = Kxe({}, "");
  EXPECT_THAT(r.out, HasSubstr("Last completed : ZZZ"));
  EXPECT_THAT(r.out, Not(HasSubstr("Mount ")));
  EXPECT_THAT(r.out, Not(HasSubstr(kLeftWarning)));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.VOL")));
  EXPECT_TRUE(OnDisk("d1", "A.TXT"));
  EXPECT_EQ(r.exit_code, 0);

  // A volume file without a work file.
  tu::WriteFile(Work("KXE$$$$$.VOL"), "DISK1\n");
  r = Kxe({}, "");
  EXPECT_THAT(r.out, EndsWith("Volumes to use  :\nError on KXE$$$$$.FIL\n"));
  EXPECT_EQ(r.exit_code, 1);

  // /NORESTART clears that: a fresh selection.
  r = Kxe({"/NORESTART"}, "Y\n\n");
  EXPECT_TRUE(Has(r, DeleteLine("A.TXT", "OK"))) << r.out;
  EXPECT_FALSE(OnDisk("d1", "A.TXT"));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(KxePass, ShelverCommandLines) {
  Database({{"A", "D1"}, {"B", "D2"}});
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string line;
  } cases[] = {
      {{}, {{"SHLPARM", " /catalog "}}, "args: /catalog /NW /NP /A: /FARCHIVE"},
      {{"/MANUAL"}, {{"SHLPARM", "/NW"}, {"SHELVER", "/Q"}}, "args: /Q /NW /A: /FARCHIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Diskette("d1", "D1", {"A"});
    Diskette("d2", "D2", {"B"});
    std::filesystem::remove(root_ / "shelver.log");
    auto s = Start(c.args, "YY", c.env);
    MountAndEnter(*s, MountLine("D1", "D2"), "d1");
    MountAndEnter(*s, MountLine("D2", "NONE"), "d2");
    EXPECT_EQ(s->Finish().exit_code, 0);
    EXPECT_EQ(Shelver(), (std::vector<std::string>{c.line, "drive A:", c.line, "drive A:"}));
  }
}

// A SHELVER command line the child runner would cut stops the run before
// anything is offered or deleted: the diskette would otherwise lose its
// files while SHELVER got no drive and database.
TEST_F(KxePass, ShelverCommandTooLongStopsBeforeTheSelection) {
  Database({{"A", "D1"}});
  Diskette("d1", "D1", {"A"});
  Insert("d1");
  tu::RunResult r = Kxe({}, "Y\n\n", {{"SHLPARM", std::string(110, 'X')}});
  EXPECT_THAT(r.out, EndsWith("SHELVER command line too long\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Delete :")));
  EXPECT_TRUE(OnDisk("d1", "A"));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(KxePass, CatalogNamesOutsideTheRootAreNotDeleted) {
  Database({{"..", "D1"}, {"..\\X", "D1"}, {"X:Y", "D1"}, {"OK.TXT", "D1"}});
  Diskette("d1", "D1", {"OK.TXT"});
  tu::WriteFile(root_ / "disks/X", "outside");
  Insert("d1");
  tu::RunResult r = Kxe({}, "YYYY\n\n");
  EXPECT_TRUE(Has(r, DeleteLine("..", "ERROR", "not found"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("..\\X", "ERROR", "not found"))) << r.out;
  EXPECT_TRUE(Has(r, DeleteLine("OK.TXT", "OK"))) << r.out;
  EXPECT_TRUE(tu::Exists(root_ / "disks/X"));
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(KxePass, ASecondRunWhileTheFirstWaitsAtAMountPrompt) {
  Database({{"A       .TXT", "DISK1"}});
  Diskette("d1", "DISK1", {"A.TXT"});
  auto first = Start({}, "Y");
  ASSERT_TRUE(first->WaitFor(MountLine("DISK1", "NONE") + "\n")) << first->out();
  // The database is free again once the selection has read it.
  filelock::DatabaseLock database;
  EXPECT_EQ(database.Acquire((root_ / "db/ARCHIVE.DTA")).status, filelock::LockStatus::kLocked);
  database.Release();
  // A second run sharing the temp directory changes nothing, with or
  // without /NORESTART.
  const std::string work = tu::ReadFile(Work("KXE$$$$$.FIL"));
  for (const char* how : {"/NORESTART", "/MANUAL"}) {
    tu::RunResult second = Kxe({how}, "Y\n\n");
    EXPECT_THAT(second.out, EndsWith("Error on KXE$$$$$.FIL file\n")) << how;
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(tu::ReadFile(Work("KXE$$$$$.FIL")), work);
  }
  Insert("d1");
  first->Type("\n");
  tu::RunResult r = first->Finish();
  EXPECT_TRUE(Has(r, DeleteLine("A.TXT", "OK"))) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(KxePass, FullScreenOneDiskette) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "no tmux";
  Database({{"README  .TXT", "DISK01"}, {"B       .TXT", "DISK02"}});
  Diskette("d1", "DISK01", {"README.TXT"});
  Insert("d1");
  tu::Tmux tmux;
  const std::string cmd = "PATH=/usr/bin:/bin KXP_DRIVE_A='" + (root_ / "drive") +
                          "' FAKESHELVER_LOG='" + (root_ / "shelver.log") +
                          "' FAKESHELVER_PRINT='SHELVER AT WORK' '" + tu::BinPath("kxe") +
                          "' '*.*' /DRIVE=A '/BASELOC=" + (root_ / "db") + "'; sleep 30";
  ASSERT_EQ(tmux.Start(root_ / "work", cmd).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("[Y/N/Q]")) << tmux.Screen();
  // A key typed while a prompt's beep sounds is thrown away: type until the
  // mount prompt shows (keys left over there are ignored).
  auto shown = [&](const std::string& text) {
    return tmux.Screen().find(text) != std::string::npos;
  };
  for (int i = 0; i < 40 && !shown("Mount DISK01"); ++i) {
    tmux.Type("Y");
    for (int poll = 0; poll < 10 && !shown("Mount DISK01"); ++poll)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(tmux.WaitFor("Next is DISK02")) << tmux.Screen();
  const std::vector<std::string> before = tmux.Capture();
  size_t mount_row = 0;
  for (size_t row = 0; row < before.size(); ++row)
    if (before[row].find("Mount DISK01") != std::string::npos) mount_row = row;
  ASSERT_GT(mount_row, 0u);

  // Enter: the deletion, SHELVER (which writes on the terminal), and back
  // to KXE's screen as it was, asking for the next diskette.
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Mount DISK02")) << tmux.Screen();
  const std::vector<std::string> after = tmux.Capture();
  EXPECT_THAT(tu::ReadFile(root_ / "shelver.log"),
              HasSubstr("args: /CATALOG /NW /NP /A: /FARCHIVE"));
  EXPECT_THAT(tmux.Screen(), Not(HasSubstr("SHELVER AT WORK")));
  for (size_t row = 0; row <= mount_row; ++row) EXPECT_EQ(after[row], before[row]) << row;
  EXPECT_THAT(after[mount_row + 1], HasSubstr("Delete : README.TXT   OK   "));
  EXPECT_FALSE(OnDisk("d1", "README.TXT"));
  tmux.Keys("Escape");
  EXPECT_TRUE(tmux.WaitFor("restart is possible !")) << tmux.Screen();
}

}  // namespace
}  // namespace kxp
