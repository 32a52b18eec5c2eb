// Paths a user hands the programs, longer than a DOS path: each is used
// whole (the catalog lands where the whole path says), and one past the
// host's limit is refused with a message naming the setting, exit non-zero,
// nothing written. The directories are real trees under the test's
// temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/records_testing.h"
#include "catalog/text.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace fs = std::filesystem;
namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// `under` + "/" + components of 40 characters until the path holds at
// least 300, made with every directory on the way.
std::string DeepDirectory(const std::string& under, const std::string& tag) {
  // The index keeps component names apart. `tag` must stay within 38 characters, since 38 -
  // tag.size() is unsigned and would wrap to a huge count. Tag, one digit and padding make 39
  // characters, 40 with the slash: a 20 character `under` gets seven components and ends at
  // exactly 300.
  std::string path = under;
  for (int i = 0; path.size() < 300; ++i)
    path += "/" + tag + std::to_string(i) + std::string(38 - tag.size(), 'd');
  fs::create_directories(path);
  return path;
}

// A path past the host's limit, below `under` (none of it exists).
std::string OverLimit(const std::string& under) {
  // Each turn adds 201 characters and the loop ends above 4200, so the result is 4201 to 4401 long
  // when `under` is shorter than that. Single names stay at 200, below the usual 255 byte limit on
  // one name, so only the length of the whole path is at fault.
  std::string path = under;
  while (path.size() <= 4200) path += "/" + std::string(200, 'x');
  return path;
}

// Every catalog file under `root`, relative to it.
std::vector<std::string> CatalogFiles(const std::string& root) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // The comparison is case-sensitive: a catalog written under a lower-case extension would not
    // be found here.
    const std::string ext = e.path().extension().string();
    if (ext == ".DTA" || ext == ".SUM" || ext == ".KXI")
      found.push_back(fs::relative(e.path(), root).string());
  }
  // Directory iteration has no fixed order, so the names are sorted to make results comparable.
  std::sort(found.begin(), found.end());
  return found;
}

// Runs kxp-shelver on a small disk with one file at a short path, so that a test can make one path
// long at a time. The constructor lays the tree out for each test; Shelver() catalogues the disk
// as ARCHIVE, and Labels() reads the resulting DTA file back as text.
class KxpShelverLongPaths : public ::testing::Test {
 protected:
  KxpShelverLongPaths() {
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "disk");
    // The label line is what the catalog rows carry after the @, as in README  .TXT@DISK01.
    tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
    tu::WriteFile(root_ / "disk/README.TXT", "read me");
  }
  tu::RunResult Shelver(std::map<std::string, std::string> env) {
    // emplace does nothing when the key is there already, so a caller that passes its own
    // KXP_DRIVE_A keeps it.
    env.emplace("KXP_DRIVE_A", root_ / "disk");
    return tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
                   tu::ProgramOptions(root_ / "work", env));
  }
  // `dta` is the whole file name with its extension. Names come back as stored, the stem padded
  // with blanks to eight characters: README.TXT reads as "README  .TXT".
  std::vector<std::string> Labels(const std::string& dta) {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(dta)))
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }
  tu::TempDir root_;
};

// How each setting is given: SHLBASE, KXE's control file's KXPSHELVERBASE
// (in the working directory), and the drive's directory.
struct ShelverSetting {
  // Used as the trace text, as the tag of the deep directory and as the name expected in the
  // refusal message, so it must be spelled exactly as the program prints it.
  const char* name;
  // True when the program reports the path in upper case; the test then changes the expected text,
  // not the place where it looks for the files.
  bool upper_cased;
  // Returns the environment for the run and may also write a control file into `work`. The caller
  // has to remove that file before the next setting, or both would be in force.
  std::function<std::map<std::string, std::string>(const std::string& work, const std::string& dir)>
      give;
};

const ShelverSetting kBaseSettings[] = {
    {"SHLBASE", false,
     [](const std::string&, const std::string& dir) -> std::map<std::string, std::string> {
       // The environment alone carries the path; nothing is written to `work`.
       return {{"SHLBASE", dir}};
     }},
    {"KXPSHELVERBASE", true,
     [](const std::string& work, const std::string& dir) -> std::map<std::string, std::string> {
       // The path travels in the control file, so the environment returned is empty and SHLBASE
       // does not come from here.
       tu::WriteFile(work + "/KXP.CTL", "KXPSHELVERBASE " + dir + "\n");
       return {};
     }},
};

TEST_F(KxpShelverLongPaths, TheCatalogGoesWhereTheWholeBaseSays) {
  for (const ShelverSetting& s : kBaseSettings) {
    SCOPED_TRACE(s.name);
    // The setting's name as tag gives each pass a directory tree of its own.
    const std::string base = DeepDirectory(root_.path(), s.name);
    tu::RunResult r = Shelver(s.give(root_ / "work", base));
    // Fatal, because the checks below read a catalog that exists only after a successful run.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The control file's value is upper-cased; the host layer finds the
    // directory by it.
    std::string shown = base + "/ARCHIVE.DTA";
    // Only the printed path is expected in upper case. The files are still looked for under `base`
    // as it was created, which shows that the existing directory was found.
    if (s.upper_cased) shown = UpperCased(shown);
    EXPECT_THAT(r.out, HasSubstr(", into " + shown + "\n"));
    EXPECT_THAT(Labels(base + "/ARCHIVE.DTA"), ElementsAre("README  .TXT@DISK01"));
    EXPECT_TRUE(tu::Exists(base + "/ARCHIVE.SUM"));
    EXPECT_TRUE(tu::Exists(base + "/ARCHIVE.KXI"));
    // Removes the deep tree from its first component down. The search starts past the slash that
    // follows the root: with a root of /tmp/x (6 characters) it starts at 7, finds the slash
    // ending the first component, and substr keeps everything before it.
    fs::remove_all(base.substr(0, base.find('/', root_.path().size() + 1)));
    // Only the control file setting makes this file; fs::remove just returns false when there is
    // none.
    fs::remove(root_ / "work/KXP.CTL");
    // With the deep tree gone, a catalog file still found was written outside it, for example in
    // the working directory.
    EXPECT_THAT(CatalogFiles(root_.path()), IsEmpty());
  }
}

TEST_F(KxpShelverLongPaths, ABasePastTheHostLimitIsRefusedByName) {
  for (const ShelverSetting& s : kBaseSettings) {
    SCOPED_TRACE(s.name);
    tu::RunResult r = Shelver(s.give(root_ / "work", OverLimit(root_.path())));
    EXPECT_EQ(r.exit_code, 1);
    // The whole of stderr is compared, so one more line of output fails the test.
    EXPECT_EQ(r.err, "kxp-shelver: " + std::string(s.name) + ": path longer than 4095 bytes\n");
    EXPECT_THAT(r.out, IsEmpty());
    // Left in place, the control file would also apply to whatever setting followed this one.
    fs::remove(root_ / "work/KXP.CTL");
    EXPECT_THAT(CatalogFiles(root_.path()), IsEmpty());
  }
}

TEST_F(KxpShelverLongPaths, TheDriveIsReadWholeAndRefusedPastTheLimit) {
  // The components start with disk0, disk1 and so on, so this tree does not collide with the
  // fixture's own "disk" directory.
  const std::string disk = DeepDirectory(root_.path(), "disk");
  tu::WriteFile(disk + "/.volume-label", "DEEP01\n");
  tu::WriteFile(disk + "/DEEP.TXT", "deep");
  // The base stays short here, which leaves the drive as the only long path in the run.
  const std::string db = root_ / "db";
  fs::create_directory(db);
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
              tu::ProgramOptions(root_ / "work", {{"KXP_DRIVE_A", disk}, {"SHLBASE", db}}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Labels(db + "/ARCHIVE.DTA"), ElementsAre("DEEP    .TXT@DEEP01"));

  // A different catalog name from the first run, so that the OTHER.DTA check cannot be confused by
  // the ARCHIVE files already in `db`.
  r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FOTHER"},
              tu::ProgramOptions(root_ / "work",
                                 {{"KXP_DRIVE_A", OverLimit(root_.path())}, {"SHLBASE", db}}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("kxp-shelver: KXP_DRIVE_A: path longer than 4095 bytes\n"));
  EXPECT_FALSE(tu::Exists(db + "/OTHER.DTA"));
}

// The companions read a catalog by its whole path, and restore under a
// whole one; past the host's limit each names what it refuses.
TEST_F(KxpShelverLongPaths, TheCompanionsTakeWholePaths) {
  const std::string db = DeepDirectory(root_.path(), "db");
  ASSERT_EQ(Shelver({{"SHLBASE", db}}).exit_code, 0);
  // The companions take the catalog's path without an extension.
  const std::string catalog = db + "/ARCHIVE";
  // SHLBASE is left out on purpose: the companions get the catalog from their command line, not
  // from the environment.
  const tu::RunOptions opt = tu::ProgramOptions(root_ / "work", {{"KXP_DRIVE_A", root_ / "disk"}});

  tu::RunResult r = tu::Run({tu::BinPath("kxlist"), catalog}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("README.TXT"));
  r = tu::Run({tu::BinPath("kxfind"), catalog, "README.TXT"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("DISK01"));
  // A tree of its own for restored files; the last check of the test counts what is directly in
  // it.
  const std::string to = DeepDirectory(root_.path(), "to");
  r = tu::Run({tu::BinPath("kxrestore"), "--to", to, catalog, "README.TXT"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tu::ReadFile(to + "/README.TXT"), "read me");

  const std::string over = OverLimit(root_.path()) + "/ARCHIVE";
  // Each with the status of a catalog it cannot read.
  struct Refusal {
    std::string program;
    // The programs differ in this: kxlist and kxforget are expected to end with 1, kxfind and
    // kxrestore with 2.
    int status;
    std::vector<std::string> more;  // what else the command line needs
  };
  for (const auto& [program, status, more] :
       {Refusal{"kxlist", 1, {}}, Refusal{"kxfind", 2, {}}, Refusal{"kxrestore", 2, {}},
        Refusal{"kxforget", 1, {"DISK01"}}}) {
    std::vector<std::string> argv = {tu::BinPath(program), over};
    // For kxforget this appends the label DISK01; for the others `more` is empty and the path is
    // the last argument.
    argv.insert(argv.end(), more.begin(), more.end());
    r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, status) << program;
    EXPECT_EQ(r.err, program + ": CATALOG: path longer than 4095 bytes\n");
  }
  // Built below `to`, so a run that began creating the path would leave a new entry in `to`, which
  // the final count would show.
  const std::string over_to = OverLimit(to);
  r = tu::Run({tu::BinPath("kxrestore"), "--to", over_to, catalog, "README.TXT"}, opt);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kxrestore: --to: path longer than 4095 bytes\n");
  // A copy, so that `opt` stays free of TAPE. The catalog, the target and the file are those of
  // the restore that succeeded above, which leaves TAPE as the one reason for refusal, even though
  // the file came from a disk.
  tu::RunOptions with_tape = opt;
  with_tape.env["TAPE"] = OverLimit(root_.path());
  r = tu::Run({tu::BinPath("kxrestore"), "--to", to, catalog, "README.TXT"}, with_tape);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kxrestore: TAPE: path longer than 4095 bytes\n");
  // README.TXT from the successful restore is the one entry expected; neither refused run may add
  // to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(to), fs::directory_iterator()), 1);
}

// kxp-tape reads a tape image at a whole $TAPE, and refuses one past the
// limit by name, as it does a full listing's path.
TEST(KxpTapeLongPaths, TheTapeAndTheFullListingAreTakenWhole) {
  tu::TempDir root;
  const std::string tape = DeepDirectory(root.path(), "tape");
  tu::WriteFile(root / "README.TXT", "hello");
  tu::RunOptions sh;
  // tar runs inside the root so that the member is stored as plain README.TXT, without a directory
  // part.
  sh.cwd = root.path();
  ASSERT_EQ(tu::Run({"/bin/sh", "-c", "tar -cf '" + tape + "/01.tar' README.TXT"}, sh).exit_code,
            0);
  // The directory exists but FULL.LST does not: the program has to create it at the end of the
  // long path.
  const std::string listing = DeepDirectory(root.path(), "listing") + "/FULL.LST";
  tu::RunOptions opt =
      tu::ProgramOptions(root.path(), {{"TAPE", tape}, {"KXP_FULL_LISTING", listing}});
  opt.stdin_text = "\r\n\r\n\r\n\r\n";
  tu::RunResult r = tu::Run({tu::BinPath("kxp-tape"), "SEARCH", "*.*", "/P", "/S", "/V=1"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("README.TXT"));
  EXPECT_THAT(tu::ReadFile(listing), HasSubstr("README.TXT"));

  for (const char* setting : {"TAPE", "KXP_FULL_LISTING"}) {
    // A fresh copy for each turn puts one setting over the limit while the other keeps its good
    // value, so the message can only concern the one named.
    tu::RunOptions over = opt;
    over.env[setting] = OverLimit(root.path());
    r = tu::Run({tu::BinPath("kxp-tape"), "SEARCH", "*.*", "/P", "/S", "/V=1"}, over);
    EXPECT_EQ(r.exit_code, 2) << setting;
    EXPECT_THAT(r.err, ::testing::StartsWith("kxp-tape: " + std::string(setting) +
                                             ": path longer than 4095 bytes\n"));
    EXPECT_THAT(r.out, IsEmpty());
  }
}

// Every directory and file name of the tree, relative to `root` (what a
// refused run must leave as it found it).
std::vector<std::string> TreeOf(const std::string& root) {
  // Names only: a file rewritten in place looks unchanged here, so tests that care about contents
  // compare those separately. Symbolic links are listed but directory links are not followed.
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(e.path(), root).string());
  std::sort(found.begin(), found.end());
  return found;
}

// KXE with kxp-shelver as its SHELVER, every path it takes 300 characters
// deep: the control file's directories and program, the base location
// given each way, the drive.
class KxeLongPaths : public ::testing::Test {
 protected:
  KxeLongPaths() {
    fs::create_directories(root_ / "work");
    // Each tree is found later by its short tag in deep_.
    for (const char* d : {"db", "temp", "swap", "prog", "disk"})
      deep_[d] = DeepDirectory(root_.path(), d);
    // The link gives the program a deep path under the name the control file uses, while the real
    // binary stays where it was built.
    fs::create_symlink(tu::BinPath("kxp-shelver"), deep_["prog"] + "/SHELVER.EXE");
    tu::WriteFile(deep_["disk"] + "/.volume-label", "DISK01\n");
    for (const char* f : {"GONE.TXT", "KEEP.TXT"}) tu::WriteFile(deep_["disk"] + "/" + f, f);
  }
  // No expanded memory: the runner swaps to its file in the swap directory.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) {
    // A KXP_DRIVE_A or KXP_EMS_PAGES already given by the caller wins, since emplace leaves
    // present keys alone.
    more.emplace("KXP_DRIVE_A", deep_["disk"]);
    more.emplace("KXP_EMS_PAGES", "0");
    return more;
  }
  // Writes a whole KXE.CTL with each directory and program at its deep path. `extra` goes last and
  // must bring its own newline.
  void Control(const std::string& extra) {
    tu::WriteFile(root_ / "work/KXE.CTL",
                  "KXPTEMPDIRECTORY " + deep_["temp"] + "\nKXPSWAPDIRECTORY " + deep_["swap"] +
                      "\nKXPSHELVERPROG " + deep_["prog"] + "/SHELVER.EXE\n" + extra);
  }
  std::vector<std::string> Catalog() {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(deep_["db"] + "/ARCHIVE.DTA")))
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }
  tu::TempDir root_;
  // Deep paths by tag. Operator [] on a tag the constructor did not fill would yield an empty
  // string, turning deep_["x"] + "/F" into a path at the file system's root.
  std::map<std::string, std::string> deep_;
};

TEST_F(KxeLongPaths, TheDiskettePassTakesEveryPathWhole) {
  struct Way {
    const char* name;
    std::string control;  // a line more in KXE.CTL
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
  };
  const std::string db = deep_["db"];
  const Way ways[] = {
      {"SHLBASE", "", {{"SHLBASE", db}}, {}},
      {"KXPSHELVERBASE", "KXPSHELVERBASE " + db + "\n", {}, {}},
      {"/BASELOC=", "", {}, {"/BASELOC=" + db}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // The previous way's run deleted this file, so it is put back before the disk is catalogued
    // again.
    tu::WriteFile(deep_["disk"] + "/GONE.TXT", "GONE.TXT");
    // Each way starts without a catalog, so the rows checked later cannot stem from the way
    // before. On the first turn there is nothing to remove, which is no error.
    fs::remove(db + "/ARCHIVE.DTA");
    fs::remove(db + "/ARCHIVE.SUM");
    fs::remove(db + "/ARCHIVE.KXI");
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
                              tu::ProgramOptions(root_ / "work", Env({{"SHLBASE", db}})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The order matters as well as the rows: the answers typed to KXE below follow it.
    ASSERT_THAT(Catalog(), ElementsAre("GONE    .TXT@DISK01", "KEEP    .TXT@DISK01"));

    Control(way.control);
    std::vector<std::string> argv = {tu::BinPath("kxe"), "*.*", "/DRIVE=A"};
    argv.insert(argv.end(), way.args.begin(), way.args.end());
    tu::RunOptions opt = tu::ProgramOptions(root_ / "work", Env(way.env));
    // One answer for each file in catalog order, Y to delete GONE.TXT and N to keep KEEP.TXT, then
    // Enter for the prompts that follow.
    opt.stdin_text = "YN\n\n";
    r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK"));
    EXPECT_FALSE(tu::Exists(deep_["disk"] + "/GONE.TXT"));
    // Shows that KXE started the program at its deep path after deleting: one file is left of the
    // two. Both streams are searched, so it does not matter which one the message goes to.
    EXPECT_THAT(r.out + r.err, HasSubstr("kxp-shelver: catalogued 1 file of DISK01"));
    EXPECT_THAT(Catalog(), ElementsAre("KEEP    .TXT@DISK01"));
    // The work files were made in the temp directory and are gone again.
    EXPECT_THAT(TreeOf(deep_["temp"]), IsEmpty());
    EXPECT_THAT(TreeOf(root_ / "work"), ElementsAre("KXE.CTL"));
  }
}

TEST_F(KxeLongPaths, APathPastTheHostLimitIsRefusedByName) {
  const std::string over = OverLimit(root_.path());
  struct Way {
    const char* setting;
    std::string control;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
  } ways[] = {
      {"KXPTEMPDIRECTORY", "KXPTEMPDIRECTORY " + over + "\n", {}, {}},
      {"KXPSWAPDIRECTORY", "KXPSWAPDIRECTORY " + over + "\n", {}, {}},
      {"KXPSHELVERPROG", "KXPSHELVERPROG " + over + "\n", {}, {}},
      {"KXPSHELVERBASE", "KXPSHELVERBASE " + over + "\n", {}, {}},
      {"SHLBASE", "", {{"SHLBASE", over}}, {}},
      {"/BASELOC=", "", {}, {"/BASELOC=" + over}},
  };
  // Written before the snapshot below so that KXE.CTL already counts as part of the tree.
  Control("KXPSHELVERBASE " + deep_["db"] + "\n");
  // The snapshot lists these by name, so a run that removed them, or added an ARCHIVE.KXI beside
  // them, would be noticed.
  tu::WriteFile(deep_["db"] + "/ARCHIVE.DTA", "");
  tu::WriteFile(deep_["db"] + "/ARCHIVE.SUM", "");
  const std::vector<std::string> before = TreeOf(root_.path());
  // In the KXPTEMPDIRECTORY turn the control file holds that setting twice, the sound line first
  // and the long one after it; the expected refusal depends on the later line being taken.
  for (const Way& way : ways) {
    SCOPED_TRACE(way.setting);
    // The line of the setting alone, beside a sound temp directory.
    tu::WriteFile(root_ / "work/KXE.CTL",
                  way.control.empty() ? "KXPTEMPDIRECTORY " + deep_["temp"] + "\n"
                                      : "KXPTEMPDIRECTORY " + deep_["temp"] + "\n" + way.control);
    std::vector<std::string> argv = {tu::BinPath("kxe"), "*.*", "/DRIVE=A"};
    argv.insert(argv.end(), way.args.begin(), way.args.end());
    tu::RunOptions opt = tu::ProgramOptions(root_ / "work", Env(way.env));
    opt.stdin_text = "YN\n\n";
    tu::RunResult r = tu::Run(argv, opt);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // Searched for in stdout, unlike kxp-shelver's own refusals, which the tests above expect on
    // stderr.
    EXPECT_THAT(r.out, HasSubstr(std::string(way.setting) + ": path longer than 4095 bytes"));
    // The refusal has to come before any file is deleted, although the input already holds a Y.
    EXPECT_THAT(r.out, Not(HasSubstr("Delete :")));
    tu::WriteFile(root_ / "work/KXE.CTL", "KXPSHELVERBASE " + deep_["db"] + "\n");
    EXPECT_EQ(TreeOf(root_.path()), before);
  }
}

// KXT with kxp-tape as its tape program, every path it takes 300
// characters deep: the control file's directories and programs, the base
// location either way, the tape kxp-tape reads.
class KxtLongPaths : public ::testing::Test {
 protected:
  // Builds six deep trees, links both programs into "prog", makes a tape image 01.tar holding
  // README.TXT, and leaves an empty MAIN catalog for KXT to fill.
  KxtLongPaths() {
    fs::create_directories(root_ / "work");
    for (const char* d : {"db", "temp", "swap", "prog", "tape", "files"})
      deep_[d] = DeepDirectory(root_.path(), d);
    fs::create_symlink(tu::BinPath("kxp-tape"), deep_["prog"] + "/TAPE.EXE");
    fs::create_symlink(tu::BinPath("kxp-shelver"), deep_["prog"] + "/SHELVER.EXE");
    tu::WriteFile(deep_["files"] + "/README.TXT", "hello");
    tu::RunOptions sh;
    sh.cwd = deep_["files"];
    // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(tu::Run({"/bin/sh", "-c", "tar -cf '" + deep_["tape"] + "/01.tar' README.TXT"}, sh)
                  .exit_code,
              0);
    tu::WriteFile(deep_["db"] + "/MAIN.DTA", "");
    tu::WriteFile(deep_["db"] + "/MAIN.SUM", "");
  }
  // Only returns the text, so that a test can append a line before Kxt() writes the file. at() is
  // used since operator [] is not available on a const map.
  std::string Control() const {
    return "KXPTEMPDIRECTORY " + deep_.at("temp") + "\nKXPSWAPDIRECTORY " + deep_.at("swap") +
           "\nTAPEPROGRAMPATH " + deep_.at("prog") + "/TAPE.EXE\nKXPSHELVERPROG " +
           deep_.at("prog") + "/SHELVER.EXE\n";
  }
  // Replaces KXT.CTL on every call, so no setting carries over from the run before. `args` follow
  // the fixed base and tape names.
  tu::RunResult Kxt(const std::string& control, const std::vector<std::string>& args,
                    const std::string& tape) {
    tu::WriteFile(root_ / "work/KXT.CTL", control);
    std::vector<std::string> argv = {tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=T1"};
    argv.insert(argv.end(), args.begin(), args.end());
    // No expanded memory: the runner swaps to its file in the swap directory.
    return tu::Run(argv,
                   tu::ProgramOptions(root_ / "work", {{"TAPE", tape}, {"KXP_EMS_PAGES", "0"}}));
  }
  std::vector<std::string> Catalog() {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(deep_["db"] + "/MAIN.DTA")))
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }
  tu::TempDir root_;
  std::map<std::string, std::string> deep_;
};

TEST_F(KxtLongPaths, TheTapeIsCataloguedWhereTheWholePathsSay) {
  const std::string db = deep_["db"];
  struct Way {
    const char* name;
    std::string control;
    std::vector<std::string> args;
  } ways[] = {
      {"KXPSHELVERBASE", "KXPSHELVERBASE " + db + "\n", {}},
      {"/BASELOC=", "", {"/BASELOC=" + db}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Emptied again for each way; otherwise the second would start with the rows the first one
    // stored.
    tu::WriteFile(db + "/MAIN.DTA", "");
    tu::WriteFile(db + "/MAIN.SUM", "");
    tu::RunResult r = Kxt(Control() + way.control, way.args, deep_["tape"]);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("ERR :")));
    // Both rows carry the name given with /TAPENAME, padded with blanks to the label's 11
    // characters: T1 and nine blanks.
    EXPECT_THAT(Catalog(), ElementsAre("README  .TXT@T1         ", "VOL__001.TAP@T1         "));
    // One tape makes one summary record, however many rows it has in the DTA file.
    EXPECT_EQ(tu::DecodeAllSum(tu::ReadFile(db + "/MAIN.SUM")).size(), 1u);
    EXPECT_THAT(TreeOf(deep_["temp"]), IsEmpty());
    EXPECT_THAT(TreeOf(root_ / "work"), ElementsAre("KXT.CTL"));
  }
}

TEST_F(KxtLongPaths, APathPastTheHostLimitIsRefusedByName) {
  const std::string over = OverLimit(root_.path());
  struct Way {
    const char* setting;
    std::string control;
    std::vector<std::string> args;
  } ways[] = {
      {"KXPTEMPDIRECTORY", "KXPTEMPDIRECTORY " + over + "\n", {}},
      {"KXPSWAPDIRECTORY", "KXPSWAPDIRECTORY " + over + "\n", {}},
      {"TAPEPROGRAMPATH", "TAPEPROGRAMPATH " + over + "\n", {}},
      {"KXPSHELVERPROG", "KXPSHELVERPROG " + over + "\n", {}},
      {"KXPSHELVERBASE", "KXPSHELVERBASE " + over + "\n", {}},
      {"/BASELOC=", "", {"/BASELOC=" + over}},
  };
  // Taken before the first Kxt() call, so KXT.CTL is not in it; the size check in the loop allows
  // for that one entry.
  const std::vector<std::string> before = TreeOf(root_.path());
  for (const Way& way : ways) {
    SCOPED_TRACE(way.setting);
    // For the directory and program settings the long line comes after the sound one from
    // Control(), so these turns also rely on the later line counting.
    tu::RunResult r = Kxt(Control() + way.control, way.args, deep_["tape"]);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string(way.setting) + ": path longer than 4095 bytes"));
    // Together with the size check this permits exactly one new name and no missing one. Later
    // turns rewrite KXT.CTL, so the total stays at one more than before.
    EXPECT_THAT(TreeOf(root_.path()), ::testing::IsSupersetOf(before));
    EXPECT_EQ(TreeOf(root_.path()).size(), before.size() + 1);  // KXT.CTL
    // The tree comparison sees names only; this catches rows written into the existing empty file.
    EXPECT_EQ(tu::ReadFile(deep_["db"] + "/MAIN.DTA"), "");
  }
}

}  // namespace
}  // namespace kxp
