// KXE from its start to the end of the selection, run as a program in line
// mode (output piped, answers piped in) on real files in a scratch
// directory: command line, control file, SHELVER settings, database lines,
// the selection prompts and the work file (and, where a database line
// shows only there, one diskette run to the stand-in SHELVER); write
// failures through the file fault seam and once on a full tmpfs; one
// prompt line in full screen under tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "media/diskette_medium.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"
#include "tests/testutil/tmux.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Entry {
  std::string name;  // as catalogued (padded 8.3)
  std::string label;
  int32_t size = 0;
  uint16_t year = 1993, month = 6, day = 1;
};

std::string DtaOf(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries) {
    const int32_t stamp = EncodeStamp(e.year, e.month, e.day, 12, 0, 0);
    bytes += tu::ImageBytes(tu::Dta(e.name, e.label, {.size = e.size, .stamp = stamp}));
  }
  return bytes;
}

// One WorkRecord image: name, then label, each a length byte and its field.
std::string WorkOf(const std::string& name, const std::string& label) {
  std::string r(25, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[13] = static_cast<char>(label.size());
  r.replace(14, label.size(), label);
  return r;
}

const std::vector<Entry> kArchive = {
    {"README  .TXT", "DISK01", 1234, 1993, 11, 30},
    {"TMPFILE .DAT", "DISK02", 5, 1993, 12, 1},
    {"OLD     .BAK", "DISK01", 77, 1990, 1, 2},
    {"MAKEFILE", "DISK03", 99999, 1992, 5, 6},
};

std::string Prompt(const std::string& name, int32_t size, const std::string& date,
                   bool too_old = false) {
  std::string line = "Delete : " + name + std::string(12 - name.size(), ' ') + " ";
  line += too_old ? "(too old)" : "         ";
  std::string s = std::to_string(size);
  line += "  " + std::string(10 - s.size(), ' ') + s + " " + date;
  line += std::string(70 - line.size() - 1 + (too_old ? 0 : 2), ' ');
  line += too_old ? "[E/Y/N/Q]" : "[Y/N/Q]";
  return line;
}

const std::string kSeparator(78, '-');

class KxeProgram : public ::testing::Test {
 public:
  KxeProgram() {
    std::filesystem::create_directory(root_ / "db");
    std::filesystem::create_directory(root_ / "work");
    tu::WriteFile(root_ / "work/SHELVER.EXE", "");
    tu::WriteFile(root_ / "db/ARCHIVE.DTA", DtaOf(kArchive));
  }

  std::string Work(const std::string& name) const { return root_ / ("work/" + name); }
  std::string Db() const { return root_ / "db"; }

  tu::RunResult Kxe(std::vector<std::string> args, const std::string& answers = "",
                    std::map<std::string, std::string> env = {}, const std::string& kxe = "") {
    std::vector<std::string> argv = {kxe.empty() ? tu::BinPath("kxe") : kxe};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions options = tu::ProgramOptions(root_ / "work", std::move(env));
    options.stdin_text = answers;
    return tu::Run(argv, options);
  }
  // The usual run: every mask, the database named, the drive given.
  tu::RunResult Select(std::vector<std::string> args, const std::string& answers,
                       std::map<std::string, std::string> env = {}) {
    args.push_back("/BASELOC=" + Db());
    args.push_back("/DRIVE=A");
    return Kxe(args, answers, std::move(env));
  }

  std::vector<std::string> Lines(const tu::RunResult& r) { return tu::SplitLines(r.out); }
  std::vector<std::string> Prompts(const tu::RunResult& r) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(r))
      if (l.starts_with("Delete : ")) out.push_back(l);
    return out;
  }

  tu::TempDir root_;
};

// ---- Command line ---------------------------------------------------------------

TEST_F(KxeProgram, CommandLineStops) {
  std::vector<std::string> fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("M" + std::to_string(i));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "No masks supplied !\n"},
      {{"/TOOLD=-"}, "No masks supplied !\n"},
      {{"/NORESTART", "/MANUAL"}, "No masks supplied !\n"},
      {fifty_one, "Too many masks supplied !\n"},
      {{"*.*", "/BASE="}, "/BASE=nnnnnnnn invalid\n"},
      {{"*.*", "/BASE=ABCDEFGHI"}, "/BASE=nnnnnnnn invalid\n"},
      {{"*.*", "/DRIVE=12"}, "/DRIVE invalid\n"},
      {{"*.*", "/TOOLD=12/93"}, "/TOOLD=mmyy invalid format\n"},
      {{"*.*", "/TOOLD=X293"}, "/TOOLD=mmyy [mm] invalid\n"},
      {{"*.*", "/TOOLD=12Y3"}, "/TOOLD=mmyy [yy] invalid\n"},
      {{"*.*", "/TOOLD=-A"}, "/TOOLD=-nnn [nnn] invalid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    tu::RunResult r = Kxe(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(KxeProgram, UsageText) {
  tu::RunResult r = Kxe({"*.*", "/h"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = Lines(r);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Format : KXE [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/MANUAL}");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[8],
            "         /TOOLD=-            reset the ToOldFiles option in CTL-file to OFF");
  EXPECT_EQ(lines[13], "");
  for (const std::string& l : lines) EXPECT_THAT(l, Not(EndsWith(" ")));
}

TEST_F(KxeProgram, AcceptedArgumentsReachTheSelection) {
  // 50 masks, /DRIVE=1, /XYZ taken as a mask; a mask longer than 12 is cut
  // (ABCDEFGH.TXTZZ -> ABCDEFGH.TXT).
  tu::WriteFile(Db() + "/ARCHIVE.DTA", DtaOf({{"ABCDEFGH.TXT", "D1", 1}, {"XYZ", "D1", 2}}));
  std::vector<std::string> args = {"/XYZ", "ABCDEFGH.TXTZZ"};
  for (int i = 0; i < 48; ++i) args.push_back("M" + std::to_string(i));
  args.push_back("/BASELOC=" + Db());
  args.push_back("/DRIVE=1");
  tu::RunResult r = Kxe(args, "N");
  ASSERT_EQ(Prompts(r).size(), 1u) << r.out;
  EXPECT_THAT(Prompts(r)[0], StartsWith("Delete : ABCDEFGH.TXT "));
  EXPECT_THAT(r.out, HasSubstr("No files found !\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Enter the drive")));
}

// ---- SHELVER settings (the row of these stops: kxe/startup_test.cc) --------------

TEST_F(KxeProgram, ShelverStops) {
  std::filesystem::remove(Work("SHELVER.EXE"));
  // A KXE with nothing beside it: the build puts SHELVER.EXE beside the
  // programs.
  std::filesystem::create_directory(root_ / "lone");
  std::filesystem::copy_file(tu::BinPath("kxe"), root_ / "lone/kxe");
  tu::RunResult r = Kxe({"*.*", "/BASELOC=" + Db()}, "", {}, root_ / "lone/kxe");
  EXPECT_EQ(r.out, "SHELVER.EXE not on DOS-PATH\n");
  EXPECT_EQ(r.exit_code, 1);

  tu::WriteFile(Work("SHELVER.EXE"), "");
  r = Kxe({"*.*"});
  EXPECT_EQ(r.out, "No SHLBASE env.var. or KXPSHELVERBASE option !\n");
  r = Kxe({"*.*"}, "", {{"SHLBASE", root_ / "nowhere"}});
  EXPECT_EQ(r.out, "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !\n");
  r = Kxe({"*.*", "/BASELOC=" + (root_ / "nowhere")});
  EXPECT_EQ(r.out, "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !\n");

  // SHLBASE and KXPSHELVERBASE are taken; the control file's wins over /BASELOC=.
  r = Kxe({"*.*", "/DRIVE=A"}, "NNNN", {{"SHLBASE", Db() + "/"}});
  EXPECT_EQ(Prompts(r).size(), 4u) << r.out;
  tu::WriteFile(Work("KXE.CTL"), "KXPSHELVERBASE " + Db() + "\n");
  r = Kxe({"*.*", "/DRIVE=A", "/BASELOC=" + (root_ / "nowhere")}, "NNNN");
  EXPECT_EQ(Prompts(r).size(), 4u) << r.out;
}

// ---- Per-database lines -------------------------------------------------------------

TEST_F(KxeProgram, BaseDriveLines) {
  // Checked also on a line of another database.
  tu::WriteFile(Work("KXP.CTL"), "BASEDRIVE OTHER 1\n");
  tu::RunResult r = Kxe({"*.*", "/BASELOC=" + Db()});
  EXPECT_THAT(r.out, EndsWith("Invalid drive on BASEDRIVE option\n"));
  EXPECT_EQ(r.exit_code, 1);

  // An applying line answers the drive question; so does /DRIVE= alone.
  tu::WriteFile(Work("KXP.CTL"), "BASEDRIVE ARCHIVE b\nKXE BASEDRIVE archive C\n");
  r = Kxe({"*.*", "/BASELOC=" + Db()}, "Q");
  EXPECT_THAT(r.out, Not(HasSubstr("Enter the drive"))) << r.out;
  EXPECT_EQ(Prompts(r).size(), 1u);

  // No line for this database: the question, with a letter as answer
  // (other keys ignored), then the separator line.
  tu::WriteFile(Work("KXP.CTL"), "BASEDRIVE ARC B\n");
  r = Kxe({"*.*", "/BASELOC=" + Db()}, "1\n?b\nQ");
  std::vector<std::string> lines = Lines(r);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "Enter the drive used for the diskettes" + std::string(34, ' ') + "[A..Z]");
  EXPECT_EQ(lines[1], kSeparator);
  EXPECT_THAT(lines[2], StartsWith("Delete : README.TXT"));
}

// A run through to its end on one diskette, labelled DISK01 and already in
// the drive, holding the one catalogued file README.TXT of database `base`:
// Y (with its line end), then Enter at the mount prompt. Returns the
// arguments the stand-in SHELVER was started with.
std::string OneDisketteRun(KxeProgram& t, const std::string& base, std::vector<std::string> args,
                           const std::string& drive) {
  std::filesystem::copy_file(tu::BinPath("fakeshelver"), t.Work("SHELVER.EXE"),
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(t.Work("SHELVER.EXE").c_str(), 0755);
  const std::string disk = t.root_ / "disk";
  std::filesystem::create_directory(disk);
  tu::WriteFile(disk + "/.volume-label", "DISK01\n");
  // The file as catalogued: the pass deletes it only then.
  constexpr std::time_t kFileTime = 740140208;
  tu::WriteFileAt(disk + "/README.TXT", "x", kFileTime);
  tu::WriteFile(t.Db() + "/" + base + ".DTA",
                tu::ImageBytes(tu::Dta("README  .TXT", "DISK01",
                                       {.size = 1, .stamp = diskette::FileStampOf(kFileTime)})));
  std::filesystem::remove(t.root_ / "shelver.log");
  args.insert(args.end(), {"*.*", "/BASELOC=" + t.Db(), "/BASE=" + base, "/NORESTART"});
  tu::RunResult r = t.Kxe(
      args, "Y\n\n", {{"KXP_DRIVE_" + drive, disk}, {"FAKESHELVER_LOG", t.root_ / "shelver.log"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> log = tu::SplitLines(tu::ReadFile(t.root_ / "shelver.log"));
  return log.empty() ? r.out : log[0];
}

// The base options reach SHELVER's command line for their database only.
TEST_F(KxeProgram, BaseOptionsForTheirDatabaseOnly) {
  tu::WriteFile(Work("KXP.CTL"), "BASEOPTIONS ARCHIVE /X_/Y\n");
  EXPECT_EQ(OneDisketteRun(*this, "ARCHIVE", {"/DRIVE=A"}, "A"),
            "args: /CATALOG /NW /NP /X /Y /A: /FARCHIVE");
  EXPECT_EQ(OneDisketteRun(*this, "ARC", {"/DRIVE=A"}, "A"), "args: /CATALOG /NW /NP /A: /FARC");
}

// Of two applying BASEDRIVE lines the first is used; /DRIVE= wins over both.
TEST_F(KxeProgram, BaseDriveChoosesTheDrive) {
  tu::WriteFile(Work("KXP.CTL"), "BASEDRIVE ARCHIVE B\nBASEDRIVE ARCHIVE C\n");
  EXPECT_EQ(OneDisketteRun(*this, "ARCHIVE", {}, "B"), "args: /CATALOG /NW /NP /B: /FARCHIVE");
  EXPECT_EQ(OneDisketteRun(*this, "ARCHIVE", {"/DRIVE=D"}, "D"),
            "args: /CATALOG /NW /NP /D: /FARCHIVE");
}

TEST_F(KxeProgram, ExcludeFileLines) {
  tu::WriteFile(Db() + "/ARC.DTA", DtaOf(kArchive));
  tu::WriteFile(Work("KXP.CTL"),
                "EXCLUDEFILE * *.BAK\r\nEXCLUDEFILE ARCHIVE =TMP\r\n; EXCLUDEFILE ARCHIVE *\r\n");
  tu::RunResult r = Select({"*.*", "/BASE=ARCHIVE"}, "NNNN");
  std::vector<std::string> prompts = Prompts(r);
  ASSERT_EQ(prompts.size(), 2u) << r.out;
  EXPECT_THAT(prompts[0], StartsWith("Delete : README.TXT"));
  EXPECT_THAT(prompts[1], StartsWith("Delete : MAKEFILE"));
  // In ARC only *.BAK is excluded.
  r = Select({"*.*", "/BASE=ARC"}, "NNNN");
  EXPECT_EQ(Prompts(r).size(), 3u) << r.out;

  tu::WriteFile(Work("KXP.CTL"), "EXCLUDEFILE ARCHIVE\n");
  r = Select({"*.*", "/BASE=ARCHIVE"}, "");
  EXPECT_THAT(r.out, EndsWith("No file-name on EXCLUDEFILE option\n"));
}

// ---- The selection ------------------------------------------------------------------------

TEST_F(KxeProgram, AnswersChooseWorkRecords) {
  // "Y\nN\n": a line end right behind the key belongs to it. Esc at the
  // first mount prompt ends the run.
  tu::RunResult r = Select({"*.*"}, "Y\nN\ny n\x1b");
  std::vector<std::string> prompts = Prompts(r);
  ASSERT_EQ(prompts.size(), 4u) << r.out;
  // Blanks of the padded name removed; size right-aligned; date mm/dd/yy.
  EXPECT_EQ(prompts[0], Prompt("README.TXT", 1234, "11/30/93"));
  EXPECT_EQ(prompts[3], Prompt("MAKEFILE", 99999, "05/06/92"));
  // Both on DISK01: the ordering leaves them in either order.
  const std::string work = tu::ReadFile(Work("KXE$$$$$.FIL"));
  EXPECT_TRUE(work == WorkOf("README.TXT", "DISK01") + WorkOf("OLD.BAK", "DISK01") ||
              work == WorkOf("OLD.BAK", "DISK01") + WorkOf("README.TXT", "DISK01"));
  // The separator line closes the selection; Esc at the mount prompt ends
  // the run with the work file left and the restart warning.
  std::vector<std::string> lines = Lines(r);
  EXPECT_NE(std::find(lines.begin(), lines.end(), kSeparator), lines.end());
  EXPECT_THAT(r.out, HasSubstr("WARNING, KXE$$$$$.FIL is left on disk, restart is possible !"));
  // The chosen files are not deleted yet.
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(KxeProgram, MasksChooseTheOffers) {
  tu::RunResult r = Select({"*", "=TMP", "*.TXT"}, "NNNN");
  std::vector<std::string> prompts = Prompts(r);
  ASSERT_EQ(prompts.size(), 3u) << r.out;  // README.TXT once, TMPFILE.DAT, MAKEFILE
  EXPECT_THAT(prompts[0], StartsWith("Delete : README.TXT"));
  EXPECT_THAT(prompts[1], StartsWith("Delete : TMPFILE.DAT"));
  EXPECT_THAT(prompts[2], StartsWith("Delete : MAKEFILE"));
}

TEST_F(KxeProgram, AgeLimit) {
  // 12/1993: 30 November 1993 is too old, 1 December 1993 is skipped
  // without a prompt.
  for (const std::vector<std::string>& how :
       {std::vector<std::string>{"/TOOLD=1293"}, std::vector<std::string>{}}) {
    if (how.empty()) tu::WriteFile(Work("KXE.CTL"), "TOOLDFILES 1293\n");
    tu::RunResult r = Select({"*.*", "=TMP", how.empty() ? "*" : how[0]}, "NNNN");
    std::vector<std::string> prompts = Prompts(r);
    ASSERT_EQ(prompts.size(), 3u) << r.out;
    EXPECT_EQ(prompts[0], Prompt("README.TXT", 1234, "11/30/93", true));
    EXPECT_THAT(prompts[1], StartsWith("Delete : OLD.BAK"));
    EXPECT_THAT(prompts[2], StartsWith("Delete : MAKEFILE"));
  }
  // /TOOLD=- turns TOOLDFILES off; /TOOLD=0093 is no limit either.
  for (const char* off : {"/TOOLD=-", "/TOOLD=0093"}) {
    tu::RunResult r = Select({"*.*", off}, "NNNN");
    EXPECT_EQ(Prompts(r).size(), 4u) << off << "\n" << r.out;
  }
}

TEST_F(KxeProgram, QuitOnTheFirstPromptLeavesNoWorkFiles) {
  tu::RunResult r = Select({"*.*"}, "q");
  EXPECT_EQ(Prompts(r).size(), 1u);
  EXPECT_THAT(r.out, EndsWith(kSeparator + "\nNo files found !\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.VOL")));
}

TEST_F(KxeProgram, QuitKeepsWhatWasChosen) {
  tu::RunResult r = Select({"*.*"}, "YQ");
  EXPECT_EQ(Prompts(r).size(), 2u);
  EXPECT_EQ(tu::ReadFile(Work("KXE$$$$$.FIL")), WorkOf("README.TXT", "DISK01"));
}

TEST_F(KxeProgram, ExclusionAnswerCreatesTheControlFile) {
  tu::WriteFile(
      Db() + "/ARCHIVE.DTA",
      DtaOf({{"README  .TXT", "D1", 1}, {"MAKEFILE", "D1", 2}, {"README  .TXT", "D2", 3}}));
  // The same name later in the run is offered again.
  tu::RunResult r = Select({"*.*"}, "EEY\x1b");
  ASSERT_EQ(Prompts(r).size(), 3u) << r.out;
  EXPECT_EQ(tu::ReadFile(Work("KXP.CTL")),
            "KXE ExcludeFile ARCHIVE  README.*\nKXE ExcludeFile ARCHIVE  MAKEFILE.*\n");
  std::vector<std::string> lines = Lines(r);
  auto note = std::find(lines.begin(), lines.end(), "Initial KXP.CTL file created !");
  ASSERT_NE(note, lines.end()) << r.out;
  EXPECT_EQ(tu::ReadFile(Work("KXE$$$$$.FIL")), WorkOf("README.TXT", "D2"));

  // The next run reads the line back: README.TXT is excluded, MAKEFILE
  // (no extension) is offered again; the file is appended to with its own
  // line ends and no note is shown.
  r = Select({"*.*", "/NORESTART"}, "EN");
  ASSERT_EQ(Prompts(r).size(), 1u) << r.out;
  EXPECT_THAT(Prompts(r)[0], StartsWith("Delete : MAKEFILE"));
  EXPECT_EQ(tu::ReadFile(Work("KXP.CTL")),
            "KXE ExcludeFile ARCHIVE  README.*\nKXE ExcludeFile ARCHIVE  MAKEFILE.*\n"
            "KXE ExcludeFile ARCHIVE  MAKEFILE.*\n");
  EXPECT_THAT(r.out, Not(HasSubstr("Initial KXP.CTL")));

  tu::WriteFile(Work("KXE.CTL"), "; own file\r\n");
  r = Select({"*.*"}, "E");
  EXPECT_EQ(tu::ReadFile(Work("KXE.CTL")), "; own file\r\nKXE ExcludeFile ARCHIVE  README.*\r\n");
}

// The keyboard input ending in the middle of the selection leaves no plan
// that a restart would take for an ordered one: the next run selects anew.
TEST_F(KxeProgram, InputEndingInTheSelectionLeavesNoPlan) {
  tu::RunResult r = Select({"*.*"}, "YY");
  EXPECT_THAT(r.out, EndsWith("Keyboard input ended\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  r = Select({"*.*"}, "NNNN");
  EXPECT_THAT(r.out, Not(HasSubstr("Restart")));
  EXPECT_EQ(Prompts(r).size(), 4u) << r.out;
}

TEST_F(KxeProgram, DatabaseErrors) {
  // Read-only: opened for reading and writing, refused.
  ::chmod((Db() + "/ARCHIVE.DTA").c_str(), 0444);
  tu::RunResult r = Select({"*.*"}, "");
  EXPECT_THAT(r.out, EndsWith("Error on DTA-file\n"));
  ::chmod((Db() + "/ARCHIVE.DTA").c_str(), 0644);
  // A partial record at the end: the records before it are offered first.
  tu::WriteFile(Db() + "/ARCHIVE.DTA", DtaOf(kArchive) + "xyz");
  r = Select({"*.*"}, "YNNN");
  EXPECT_EQ(Prompts(r).size(), 4u);
  EXPECT_THAT(r.out, EndsWith("Error on DTA-file\n"));
  EXPECT_EQ(r.exit_code, 1);
  // A selection broken off is no plan: nothing is left to be resumed as
  // if it were ordered, and the next run selects anew.
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.DTA")));
}

// ---- Write failures --------------------------------------------------------------------

TEST_F(KxeProgram, WriteFailuresThroughTheFaultSeam) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  const std::string ctl = Work("KXP.CTL");
  struct Case {
    std::string faults, answers, message;
  } cases[] = {
      {"create:KXE$$$$$.DTA", "", "Error on KXE$$$$$.FIL file"},
      {"write:KXE$$$$$.DTA:2", "YY", "Error on KXE$$$$$.FIL file"},
      {"close:KXE$$$$$.DTA", "YQ", "Error on KXE$$$$$.FIL file"},
      {"create:KXP.CTL", "E", "Unable to create KXP.CTL"},
      {"write:KXP.CTL", "E", "Unable to write KXP.CTL"},
      {"close:KXP.CTL", "E", "Unable to close KXP.CTL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    std::filesystem::remove(ctl);
    std::filesystem::remove(Work("KXE$$$$$.FIL"));  // no restart of the case before
    tu::RunResult r = Select({"*.*"}, c.answers, {{"KXP_FAULTS", c.faults}});
    EXPECT_THAT(r.out, EndsWith(c.message + "\n"));
    EXPECT_EQ(r.exit_code, 1);
  }
  // The second record's write failed: no plan is left half made.
  std::filesystem::remove(ctl);
  std::filesystem::remove(Work("KXE$$$$$.FIL"));
  tu::RunResult r = Select({"*.*"}, "YY", {{"KXP_FAULTS", "write:KXE$$$$$.DTA:2"}});
  EXPECT_THAT(r.out, EndsWith("Error on KXE$$$$$.FIL file\n"));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.FIL")));
  EXPECT_FALSE(tu::Exists(Work("KXE$$$$$.DTA")));
}

// The temp directory on a tmpfs that is full: the first chosen record
// cannot be written.
TEST_F(KxeProgram, FullDiskStopsTheSelection) {
  if (tu::Run({"/usr/bin/unshare", "-rm", "true"}).exit_code != 0)
    GTEST_SKIP() << "unshare -rm (user and mount namespaces) is not permitted here";
  std::filesystem::create_directory(root_ / "tmp");
  std::filesystem::create_directory(root_ / "out");
  tu::WriteFile(Work("KXE.CTL"), "KXPTEMPDIRECTORY " + (root_ / "tmp") + "\n");
  const std::string script =
      "set -e; mount -t tmpfs -o size=16k tmpfs \"$TMPD\"; "
      "dd if=/dev/zero of=\"$TMPD\"/filler bs=1k count=64 2>/dev/null || true; "
      "set +e; printf Y | \"$KXE\" '*.*' /BASELOC=\"$DB\" /DRIVE=A > \"$OUT\"/out.txt 2>&1; "
      "echo $? > \"$OUT\"/rc; ls -l \"$TMPD\" > \"$OUT\"/ls";
  tu::RunOptions opt;
  opt.cwd = root_ / "work";
  opt.env = {{"TMPD", root_ / "tmp"},
             {"DB", Db()},
             {"OUT", root_ / "out"},
             {"KXE", tu::BinPath("kxe")},
             {"PATH", "/usr/bin:/bin"}};
  opt.unset_env = {"TERM", "SHLBASE", "SHELVER", "SHLPARM", "KXP_FAULTS"};
  tu::RunResult r = tu::Run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string out = tu::ReadFile(root_ / "out/out.txt");
  EXPECT_THAT(out, HasSubstr("Delete : README.TXT"));
  // The screen's message, then the file and the true reason on stderr.
  EXPECT_THAT(out, HasSubstr("Error on KXE$$$$$.FIL file\nkxe: "));
  EXPECT_THAT(out, EndsWith("/tmp/KXE$$$$$.DTA: No space left on device\n"));
  EXPECT_EQ(tu::ReadFile(root_ / "out/rc"), "1\n");
}

// ---- Full screen ------------------------------------------------------------------------

// One terminal cell of a captured row: its character (UTF-8) and the
// foreground colour code in force ("36", "96", ...; "" for the default).
struct StyledCell {
  std::string ch;
  std::string fg;
};

// A row as `capture-pane -p -e` gives it, cell by cell.
std::vector<StyledCell> StyledCells(const std::string& escaped) {
  std::vector<StyledCell> cells;
  std::string fg;
  for (size_t i = 0; i < escaped.size();) {
    if (escaped[i] == '\x1b' && i + 1 < escaped.size() && escaped[i + 1] == '[') {
      size_t end = escaped.find('m', i);
      if (end == std::string::npos) break;
      std::string params = escaped.substr(i + 2, end - i - 2);
      std::vector<int> codes;
      size_t start = 0;
      while (start <= params.size()) {
        size_t semi = params.find(';', start);
        if (semi == std::string::npos) semi = params.size();
        codes.push_back(semi > start ? std::stoi(params.substr(start, semi - start)) : 0);
        start = semi + 1;
      }
      for (size_t k = 0; k < codes.size(); ++k) {
        int c = codes[k];
        if (c == 0 || c == 39) fg.clear();
        if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97)) fg = std::to_string(c);
        if (c == 38 || c == 48) k += 2;  // 256-colour forms: not used here
      }
      i = end + 1;
      continue;
    }
    if (escaped[i] == '\n') break;
    unsigned char c = static_cast<unsigned char>(escaped[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cells.push_back({escaped.substr(i, len), fg});
    i += len;
  }
  return cells;
}

// The text of columns col..col+len-1 (1-based) and the colour of each.
std::string CellText(const std::vector<StyledCell>& cells, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= static_cast<int>(cells.size()); ++c)
    out += cells[static_cast<size_t>(c - 1)].ch;
  return out;
}
std::string CellColour(const std::vector<StyledCell>& cells, int col, int len) {
  std::string fg =
      cells.size() >= static_cast<size_t>(col) ? cells[static_cast<size_t>(col - 1)].fg : "?";
  for (int c = col; c < col + len && c <= static_cast<int>(cells.size()); ++c)
    if (cells[static_cast<size_t>(c - 1)].fg != fg) return "mixed";
  return fg;
}

TEST_F(KxeProgram, FullScreenPromptLine) {
  if (tu::Tmux::Program().empty()) GTEST_SKIP() << "no tmux";
  tu::Tmux tmux;
  const std::string cmd = "PATH=/usr/bin:/bin '" + tu::BinPath("kxe") +
                          "' '*.*' /DRIVE=A '/BASELOC=" + Db() + "' /TOOLD=1293; sleep 30";
  ASSERT_EQ(tmux.Start(root_ / "work", cmd).exit_code, 0);
  ASSERT_TRUE(tmux.WaitFor("[E/Y/N/Q]")) << tmux.Screen();
  auto row6 = [&] {
    return StyledCells(tmux.Cmd({"capture-pane", "-p", "-e", "-S", "5", "-E", "5"}).out);
  };
  // Row 6, the first message row: the too-old prompt, column by column.
  std::vector<StyledCell> cells = row6();
  struct Field {
    int col;
    std::string text, fg;
  } fields[] = {
      {2, "Delete : ", "36"},      // cyan (3)
      {11, "README.TXT  ", "96"},  // light cyan (11)
      {24, "(too old)", "91"},     // light red (12)
      {35, "      1234", "92"},    // light green (10)
      {46, "11/30/93", "95"},      // light magenta (13)
      {71, "[E/Y/N/Q]", "96"},     // light cyan (11)
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(CellText(cells, f.col, static_cast<int>(f.text.size())), f.text);
    EXPECT_EQ(CellColour(cells, f.col, static_cast<int>(f.text.size())), f.fg);
  }

  // The key typed while the prompt's beep sounds is thrown away: type again
  // until the answer shows.
  bool answered = false;
  for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
    tmux.Type("Y");
    for (int poll = 0; poll < 20 && !answered; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      answered = CellText(row6(), 71, 9) == "[e/Y/n/q]";
    }
  }
  ASSERT_TRUE(answered) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("OLD.BAK")) << tmux.Screen();  // the next prompt: still running
  cells = row6();
  EXPECT_EQ(CellColour(cells, 71, 3), "96");
  EXPECT_EQ(CellText(cells, 74, 1), "Y");
  EXPECT_EQ(CellColour(cells, 74, 1), "93");  // yellow (14)
}

}  // namespace
}  // namespace kxp
