// kxrestore end to end: media made with the real tools (directories, FAT
// images from mkfs.fat and mcopy, ISO images from xorriso, tapes of GNU
// tar), catalogued by the package itself (kxp-shelver, KXT with kxp-tape),
// then restored and compared byte for byte and by time; the --print
// commands run and give the same files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/fat_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// 2023-04-10 12:34:56 UTC
constexpr int64_t kWhen = 1681130096;

// Gives the file's time in whole seconds, or -1 when it cannot be looked up. It uses lstat, so for
// a symbolic link the time is the link's own and not its target's. Two missing files would both
// give -1 and compare equal, so a caller has to check that the file exists first.
int64_t MtimeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// Base of the restore tests. A test makes its media under root_, has them catalogued by Shelve
// (into db/ARCHIVE) or Kxt (into db/TAPES), runs Restore into a directory of its own and compares
// with ExpectSame. The catalogue step has to come before a test damages, moves or swaps a medium,
// as many tests do to see how the difference is met.
class KxrestoreTest : public ::testing::Test {
 protected:
  // Both directories must be there before the helpers run: Kxt writes the catalog and KXT.CTL into
  // db, and that control file names t as KXT's directory for work files.
  KxrestoreTest() {
    std::filesystem::create_directories(root_ / "db");
    std::filesystem::create_directories(root_ / "t");
  }
  // Runs a shell command in root_, so the relative names in the tests' commands start there. A
  // failing command is recorded with EXPECT and not ASSERT, because gtest's ASSERT macros need a
  // function returning void; the test therefore goes on after it.
  tu::RunResult Sh(const std::string& command) {
    tu::RunOptions opt = Env();
    opt.cwd = root_.path();
    tu::RunResult r = tu::Run({"/bin/sh", "-c", command}, opt);
    EXPECT_EQ(r.exit_code, 0) << command << r.out << r.err;
    return r;
  }
  // The fixed settings are written after `more` has been taken in, so a caller cannot override
  // them through `more`; to change PATH, alter the options returned. TZ=UTC makes a `touch -d`
  // without a zone agree with kWhen, the mtools settings keep a user's own configuration out of
  // the FAT tests, and PATH includes the sbin directories, where mkfs.fat usually lives.
  tu::RunOptions Env(std::map<std::string, std::string> more = {}) {
    tu::RunOptions opt = tu::ProgramOptions(root_.path(), std::move(more));
    opt.env["TZ"] = "UTC";
    opt.env["MTOOLS_SKIP_CHECK"] = "1";
    opt.env["MTOOLSRC"] = "/dev/null";
    opt.env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    return opt;
  }
  // kxp-shelver catalogues what drive A holds into db/ARCHIVE.
  void Shelve(const std::string& drive_a) {
    // Each call uses the same catalog, so tests with several disks call this once per disk, and
    // the order of the calls is the order of cataloguing. A failed ASSERT leaves only this
    // function; the calling test continues.
    tu::RunOptions opt = Env({{"KXP_DRIVE_A", drive_a}, {"SHLBASE", root_ / "db"}});
    tu::RunResult r = tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, opt);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // KXT through kxp-tape catalogues the tape image `tape` as `label` into
  // db/TAPES; `in_part`: a tape whose last volume goes on on another tape,
  // which KXT catalogues with a complaint.
  void Kxt(const std::string& tape, const std::string& label, bool in_part = false) {
    // The empty database is made on the first call only. A second call keeps the records already
    // there, which lets one test catalogue two tapes side by side, as SET1 and SET2 below.
    if (!tu::Exists(root_ / "db/TAPES.DTA")) {
      tu::WriteFile(root_ / "db/TAPES.DTA", "");
      tu::WriteFile(root_ / "db/TAPES.SUM", "");
    }
    // The link is removed first because create_symlink throws when the name is taken, as it is on
    // a second call. Removing a name that does not exist is no error, and removing a link leaves
    // the program it points to alone.
    std::filesystem::remove(root_ / "kt");
    std::filesystem::create_symlink(tu::BinPath("kxp-tape"), root_ / "kt");
    tu::WriteFile(root_ / "db/KXT.CTL", "TAPEPROGRAMPATH " + root_.path() +
                                            "/kt\nKXPTEMPDIRECTORY " + root_.path() + "/t\n");
    tu::RunOptions opt = Env({{"TAPE", tape}});
    // KXT runs inside db, because /BASE=TAPES is a bare name and KXT.CTL was written there.
    opt.cwd = root_ / "db";
    opt.unset_env = {"TERM"};
    tu::RunResult r = tu::Run({tu::BinPath("kxt"), "/BASE=TAPES", "/TAPENAME=" + label}, opt);
    // For a tape read in part only the message is checked, not the exit code; otherwise the run
    // has to end with 0.
    if (in_part) {
      ASSERT_THAT(r.out + r.err, HasSubstr("Tape catalogued in part")) << r.out << r.err;
    } else {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
  // Runs kxrestore and hands back the result unchecked, since many tests expect it to end with 1
  // (something was skipped) or 2 (wrong usage). `env` says what the drives hold, and `input` is
  // the text for its prompts; with the default there is no answer to give.
  tu::RunResult Restore(const std::vector<std::string>& args,
                        std::map<std::string, std::string> env = {}, std::string input = "") {
    std::vector<std::string> argv = {tu::BinPath("kxrestore")};
    argv.insert(argv.end(), args.begin(), args.end());
    tu::RunOptions opt = Env(std::move(env));
    opt.stdin_text = std::move(input);
    return tu::Run(argv, opt);
  }
  // `got` holds the bytes and the time of `want`.
  void ExpectSame(const std::string& want, const std::string& got) {
    // Existence comes first and ends the comparison, so a missing file is reported as missing and
    // not as a difference in bytes or time.
    ASSERT_TRUE(tu::Exists(got)) << got;
    EXPECT_EQ(tu::ReadFile(got), tu::ReadFile(want)) << got;
    EXPECT_EQ(MtimeOf(got), MtimeOf(want)) << got;
  }
  // Runs the --print commands of `args` into a fresh `dir`.
  void RunPrinted(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    // Stops when --print itself fails, so that no partial script is run. Sh starts the script
    // without the variables in `env`, in root_: the printed commands have to name the media
    // themselves and cannot rely on KXP_DRIVE_A or TAPE.
    tu::RunResult p = Restore(args, env);
    ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
    Sh(p.out);
  }
  std::string P(const std::string& name) { return root_ / name; }

  tu::TempDir root_;
};

// One directory standing for a diskette labelled DISK01, with a short file at the top and a large
// one two levels down, both with names too long for 8.3. The label file is not one of the files
// restored: the tests count two.
class DirectoryRestore : public KxrestoreTest {
 protected:
  // The order matters: writing a file sets its time, so touch comes after the contents, and Shelve
  // comes last because the catalog keeps the sizes and times it finds. The base class has already
  // made db by then.
  DirectoryRestore() {
    Sh("mkdir -p 'disk/Tax returns/2023' && echo DISK01 > disk/.volume-label && "
       "printf 'dear bob' > 'disk/letter to bob.txt' && "
       "head -c 300000 /dev/urandom > 'disk/Tax returns/2023/return.pdf' && "
       "touch -d @" +
       std::to_string(kWhen) + " 'disk/Tax returns/2023/return.pdf' 'disk/letter to bob.txt'");
    Shelve(P("disk"));
  }
  std::map<std::string, std::string> Drives() { return {{"KXP_DRIVE_A", P("disk")}}; }
};

// The total checks the sizes as well as the count: 300000 bytes of return.pdf and 8 of \"dear
// bob\" make 300008. The closing check compares only the length of find's output with that of the
// two expected paths, since find lists files in no fixed order; one more file would make the
// output longer.
TEST_F(DirectoryRestore, RestoresBytesAndTimesAtTheFullPaths) {
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("restored Tax returns/2023/return.pdf (300000 bytes from DISK01)\n"));
  EXPECT_THAT(r.out, HasSubstr("(2 files restored, 300008 bytes, from 1 medium)\n"));
  ExpectSame(P("disk/Tax returns/2023/return.pdf"), P("out/Tax returns/2023/return.pdf"));
  ExpectSame(P("disk/letter to bob.txt"), P("out/letter to bob.txt"));
  // Nothing else: no temporary file is left.
  EXPECT_EQ(
      tu::Run({"/usr/bin/find", P("out"), "-type", "f"}).out.size(),
      (P("out/Tax returns/2023/return.pdf") + "\n" + P("out/letter to bob.txt") + "\n").size());
}

TEST_F(DirectoryRestore, TheSelectionIsKxfinds) {
  // The mask matches \"Tax returns/2023/return.pdf\" only if case is ignored and a star may run
  // across a slash: the path has two slashes and the mask has one.
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "--path", "tax*/*.PDF"}, Drives());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(tu::Exists(P("out/Tax returns/2023/return.pdf")));
  EXPECT_FALSE(tu::Exists(P("out/letter to bob.txt")));
  // A limit of 100 lets the 8-byte letter through and stops the 300000-byte file. Not even the
  // directory of the file left out may be created.
  r = Restore({"--to", P("out2"), "--max-size", "100", P("db/ARCHIVE")}, Drives());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(tu::Exists(P("out2/letter to bob.txt")));
  EXPECT_FALSE(tu::Exists(P("out2/Tax returns")));
}

TEST_F(DirectoryRestore, AnExistingFileIsLeftUnlessReplaceSaysOtherwise) {
  // The file in the way is dated kWhen + 100, which is 100 seconds after the catalogued one. That
  // makes the ifnewer case below meaningful: the catalogued file is the older of the two, so it
  // must not replace this one. A file left in place counts as skipped and gives exit code 1.
  Sh("mkdir -p out && printf mine > 'out/letter to bob.txt' && touch -d @" +
     std::to_string(kWhen + 100) + " 'out/letter to bob.txt'");
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "letter*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped letter to bob.txt: exists"));
  EXPECT_EQ(tu::ReadFile(P("out/letter to bob.txt")), "mine");
  // The existing file is newer: ifnewer leaves it too.
  r = Restore({"--replace=ifnewer", "--to", P("out"), P("db/ARCHIVE"), "letter*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(tu::ReadFile(P("out/letter to bob.txt")), "mine");
  // --force replaces even a newer file. The comparison also shows that the time goes back from
  // kWhen + 100 to kWhen, and not just the contents.
  r = Restore({"--force", "--to", P("out"), P("db/ARCHIVE"), "letter*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("disk/letter to bob.txt"), P("out/letter to bob.txt"));
}

TEST_F(DirectoryRestore, AFileChangedSinceItWasCataloguedIsNotRestored) {
  // Appends 10 bytes to the 8 catalogued, giving the 18 the message names. One changed file must
  // not hold up the rest: the other is still restored, and exit code 1 reports the one skipped.
  Sh("printf ' and alice' >> 'disk/letter to bob.txt'");
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped letter to bob.txt: changed on DISK01 since it was "
                               "catalogued (18 bytes there, 8 catalogued)\n"));
  EXPECT_FALSE(tu::Exists(P("out/letter to bob.txt")));
  EXPECT_TRUE(tu::Exists(P("out/Tax returns/2023/return.pdf")));
}

TEST_F(DirectoryRestore, ASymbolicLinkInTheWayIsRefused) {
  // The link's target is relative to out, so it leads to root_/outside. Following it would create
  // outside/2023 and write return.pdf there; the check that outside is empty catches a stray
  // directory as well as a file.
  Sh("mkdir -p out outside && ln -s ../outside 'out/Tax returns'");
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, Drives());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped Tax returns/2023/return.pdf: refused: a symbolic link "
                               "in the way: Tax returns\n"));
  EXPECT_TRUE(std::filesystem::is_empty(P("outside")));
}

TEST_F(DirectoryRestore, AMediumNoDriveHoldsIsAskedFor) {
  // No drive holds it; the answer is to skip it.
  tu::RunResult r =
      Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_B", P("t")}}, "s\n");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("kxrestore: mount diskette DISK01 in a drive and press Enter"));
  EXPECT_THAT(r.out, HasSubstr("skipped letter to bob.txt: DISK01 was not mounted\n"));
  // Mounted after the question: the label is checked, then it is read.
  Sh("mkdir -p later && printf 'w' > later/x && echo OTHER > later/.volume-label");
  // The single Enter makes kxrestore look at drive B, where it finds the label OTHER in place of
  // DISK01. It names what it found, and since the input holds no further answer the run ends with
  // 1.
  tu::RunResult wrong = Restore({"--drive", "B", "--to", P("out"), P("db/ARCHIVE"), "*.*"},
                                {{"KXP_DRIVE_B", P("later")}}, "\n");
  EXPECT_THAT(wrong.err, HasSubstr("DISK01 not found (B: OTHER)"));
  EXPECT_EQ(wrong.exit_code, 1);
}

// The 300000 bytes are 0.286 MiB, shown as 0.3. The second run needs --force because the first has
// already put return.pdf into out; without it the file would be skipped and the exit code would be
// 1.
TEST_F(DirectoryRestore, AProgressLineWhenStandardErrorIsATerminal) {
  // kxrestore with its standard error on a pseudo-terminal.
  tu::RunOptions opt = Env(Drives());
  opt.cwd = root_.path();
  std::string shown;
  tu::RunResult r = tu::RunWithStderrOnTerminal(
      {tu::BinPath("kxrestore"), "--to", P("out"), P("db/ARCHIVE"), "return.pdf"}, opt, &shown);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The medium, the bytes read and the rate, the file at hand; then the
  // line is cleared.
  EXPECT_THAT(shown, HasSubstr("\rDISK01: 0.3 MiB read, ")) << shown;
  // The sequence ESC [K erases to the end of the line, so a shorter progress text leaves nothing
  // of a longer one behind it. The last output is a carriage return and the same erase, which
  // leaves an empty line for whatever is printed next.
  EXPECT_THAT(shown, HasSubstr(" MiB/s, Tax returns/2023/return.pdf\033[K")) << shown;
  EXPECT_THAT(shown, ::testing::EndsWith("\r\033[K")) << shown;
  // Not on a pipe.
  tu::RunResult piped =
      Restore({"--force", "--to", P("out"), P("db/ARCHIVE"), "return.pdf"}, Drives());
  EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("MiB read")));
}

// The printed commands are compared with what a normal restore wrote, not with the disk, so the
// normal restore has to succeed first. Both files have blanks in their names, so the commands must
// quote them properly.
TEST_F(DirectoryRestore, ThePrintedCommandsRestoreTheSame) {
  ASSERT_EQ(Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, Drives()).exit_code, 0);
  RunPrinted({"--print", "--to", P("printed"), P("db/ARCHIVE"), "*.*"}, Drives());
  for (const char* f : {"Tax returns/2023/return.pdf", "letter to bob.txt"}) {
    ExpectSame(P(std::string("out/") + f), P(std::string("printed/") + f));
  }
}

TEST_F(KxrestoreTest, AFileOnTwoMediaComesFromTheOneCataloguedLast) {
  // cp -p keeps the time, so the two notes.txt agree in name, size and time and count as copies of
  // one version. What is left to choose by is when each medium was catalogued.
  Sh("mkdir -p d1 d2 && echo DISK01 > d1/.volume-label && echo DISK02 > d2/.volume-label && "
     "printf same > d1/notes.txt && cp -p d1/notes.txt d2/notes.txt && printf only > d1/one.txt");
  Shelve(P("d1"));
  // Puts the two catalogue runs into different seconds, so that a time kept in whole seconds still
  // tells which was later.
  Sh("sleep 1");
  Shelve(P("d2"));
  const std::map<std::string, std::string> drives = {{"KXP_DRIVE_A", P("d1")},
                                                     {"KXP_DRIVE_B", P("d2")}};
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, drives);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("restored notes.txt (4 bytes from DISK02)\n"));
  EXPECT_THAT(r.out, HasSubstr("restored one.txt (4 bytes from DISK01)\n"));
  // --label overrides the choice of the latest medium, and --force is needed because notes.txt is
  // already in out. With --all-copies each copy goes into a directory named after its medium, so
  // the two do not collide.
  r = Restore({"--label", "DISK01", "--force", "--to", P("out"), P("db/ARCHIVE"), "notes.txt"},
              drives);
  EXPECT_THAT(r.out, HasSubstr("restored notes.txt (4 bytes from DISK01)\n"));
  r = Restore({"--all-copies", "--to", P("all"), P("db/ARCHIVE"), "notes.txt"}, drives);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("d1/notes.txt"), P("all/DISK01/notes.txt"));
  ExpectSame(P("d2/notes.txt"), P("all/DISK02/notes.txt"));
}

TEST_F(KxrestoreTest, KxfindsHintRestoresThatMediumsHits) {
  // The names test the quoting of the hints: a label with a blank and a file name with an
  // apostrophe have to survive the shell. The mask *.TXT finds a.txt on the first disk and c.txt
  // and it's.txt on the second, and b.doc on neither.
  Sh("mkdir -p d1 d2 out && echo DISK01 > d1/.volume-label && echo 'MY DISK' > d2/.volume-label "
     "&& printf one > d1/a.txt && printf two > d1/b.doc && printf three > d2/c.txt && "
     "printf four > \"d2/it's.txt\"");
  Shelve(P("d1"));
  Shelve(P("d2"));
  tu::RunResult found = tu::Run({tu::BinPath("kxfind"), P("db/ARCHIVE"), "*.TXT"}, Env());
  ASSERT_EQ(found.exit_code, 0) << found.out << found.err;
  std::vector<std::string> hints;
  for (const std::string& line : tu::SplitLines(found.out)) {
    // The prefix \"  restore: \" is 11 characters long, so substr(11) leaves just the command.
    // There is one such line per medium, not per file: three hits on two media give two hints.
    if (line.rfind("  restore: ", 0) == 0) hints.push_back(line.substr(11));
  }
  ASSERT_EQ(hints.size(), 2u) << found.out;
  // The hint of the second medium, run where the user stands, with
  // kxrestore on the PATH.
  tu::RunOptions opt = Env({{"KXP_DRIVE_A", P("d1")}, {"KXP_DRIVE_B", P("d2")}});
  // PATH is changed on the finished options because Env sets its own value last. The directory of
  // the built kxrestore goes in front, since the hint calls the program by its bare name.
  opt.env["PATH"] = std::filesystem::path(tu::BinPath("kxrestore")).parent_path().string() + ":" +
                    opt.env["PATH"];
  opt.cwd = P("out");
  tu::RunResult r = tu::Run({"/bin/sh", "-c", hints[1]}, opt);
  EXPECT_EQ(r.exit_code, 0) << hints[1] << r.out << r.err;
  EXPECT_EQ(tu::ReadFile(P("out/c.txt")), "three");
  EXPECT_EQ(tu::ReadFile(P("out/it's.txt")), "four");
  // Only that medium's hits.
  EXPECT_FALSE(tu::Exists(P("out/a.txt")));
  EXPECT_FALSE(tu::Exists(P("out/b.doc")));
  // --json has it per hit.
  tu::RunResult json = tu::Run({tu::BinPath("kxfind"), "--json", P("db/ARCHIVE"), "*.TXT"}, Env());
  // The hint is looked for in the JSON exactly as printed. That works while it holds no double
  // quote or backslash, which JSON would escape; the first disk's hint is the plain one of the
  // two.
  EXPECT_THAT(json.out, HasSubstr("\"restore\":\"" + hints[0] + "\"}")) << json.out;
}

TEST_F(KxrestoreTest, TheNewestVersionOrTheOneAsOfADate) {
  Sh("mkdir -p d1 d2 && echo DISK01 > d1/.volume-label && echo DISK02 > d2/.volume-label && "
     "printf old > d1/v.txt && touch -d 2020-01-01T10:00:00 d1/v.txt && "
     "printf newer > d2/v.txt && touch -d 2022-01-01T10:00:00 d2/v.txt");
  // Cataloguing the newer version first sets the two possible rules against each other: going by
  // the catalogue run would pick \"old\", going by the file's own time picks \"newer\". The date
  // 2021-06-01 lies between the two file times, so as of that day only the version of 2020
  // existed.
  Shelve(P("d2"));
  Shelve(P("d1"));  // the older version catalogued last
  const std::map<std::string, std::string> drives = {{"KXP_DRIVE_A", P("d1")},
                                                     {"KXP_DRIVE_B", P("d2")}};
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "v.txt"}, drives);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("d2/v.txt"), P("out/v.txt"));
  r = Restore({"--as-of", "2021-06-01", "--to", P("asof"), P("db/ARCHIVE"), "v.txt"}, drives);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("d1/v.txt"), P("asof/v.txt"));
}

TEST_F(KxrestoreTest, FatImageRoundTrip) {
  const std::string image = P("floppy.img");
  fat::testing::ImageContents c;
  c.label = "FLOPPY1";
  c.dirs = {"Long dir"};
  c.files = {{"Long dir/a long name.txt", std::string(5000, 'a'), kWhen},
             {"README.TXT", "read me", kWhen + 60}};
  // MakeFatImage returns an error text, and an empty one means success. Without an image the rest
  // of the test has nothing to read, hence ASSERT.
  ASSERT_EQ(fat::testing::MakeFatImage(image, c), "");
  Shelve(image);
  // From the image as a drive, and from a library holding it.
  tu::RunResult r = Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_A", image}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const auto& [path, want] : std::map<std::string, std::string>{
           {"Long dir/a long name.txt", std::string(5000, 'a')}, {"README.TXT", "read me"}}) {
    EXPECT_EQ(tu::ReadFile(P("out/" + path)), want);
  }
  // There is no original on the host to compare with, so the time is checked against kWhen itself.
  // FAT keeps times in steps of two seconds; kWhen ends in 56 seconds and comes back exactly,
  // while an odd second would not.
  EXPECT_EQ(MtimeOf(P("out/Long dir/a long name.txt")), kWhen);
  // Here drive A is a directory that holds the image, under another file name. The disk must be
  // found inside it by what the image contains. The copy restored before serves as the standard of
  // comparison.
  Sh("mkdir -p lib && cp floppy.img lib/one.img");
  r = Restore({"--to", P("lib-out"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_A", P("lib")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("out/README.TXT"), P("lib-out/README.TXT"));
  RunPrinted({"--print", "--to", P("printed"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_A", image}});
  ExpectSame(P("out/README.TXT"), P("printed/README.TXT"));
  ExpectSame(P("out/Long dir/a long name.txt"), P("printed/Long dir/a long name.txt"));
}

TEST_F(KxrestoreTest, IsoImageRoundTrip) {
  Sh("mkdir -p cd/docs && printf 'on the cd' > 'cd/docs/Long name.txt' && "
     "head -c 100000 /dev/urandom > cd/data.bin && touch -d @" +
     std::to_string(kWhen) +
     " 'cd/docs/Long name.txt' cd/data.bin && "
     "xorriso -as mkisofs -quiet -V CD_2026 -R -J -o cd.iso cd");
  // The disc is catalogued through drive A but offered for restoring in drive D: it is found by
  // its label, not by the drive it was in at the time.
  Shelve(P("cd.iso"));
  tu::RunResult r =
      Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_D", P("cd.iso")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("cd/docs/Long name.txt"), P("out/docs/Long name.txt"));
  ExpectSame(P("cd/data.bin"), P("out/data.bin"));
  RunPrinted({"--print", "--to", P("printed"), P("db/ARCHIVE"), "*.*"},
             {{"KXP_DRIVE_D", P("cd.iso")}});
  ExpectSame(P("cd/data.bin"), P("printed/data.bin"));
  ExpectSame(P("cd/docs/Long name.txt"), P("printed/docs/Long name.txt"));
}

// An image's files are found by the names its listing gave them: a Joliet
// name longer than libarchive reads (104 characters; it reads 103) whole.
TEST_F(KxrestoreTest, AJolietNameLongerThanLibarchiveReadsIsRestored) {
  // 99 letters and the 5 characters of \"1.txt\" make 104, one more than the 103 libarchive reads.
  // --norock leaves out the Rock Ridge names, so the full name can only come from the Joliet tree.
  const std::string name = std::string(99, 'n') + "1.txt";
  Sh("mkdir -p cdj && printf 'whole name' > cdj/" + name +
     " && xorriso -as mkisofs -quiet -V CD_J --norock -J -joliet-long -o cdj.iso cdj");
  Shelve(P("cdj.iso"));
  tu::RunResult r =
      Restore({"--to", P("out"), P("db/ARCHIVE"), "*.*"}, {{"KXP_DRIVE_D", P("cdj.iso")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tu::ReadFile(P("out/" + name)), "whole name");
}

class TapeRestore : public KxrestoreTest {
 protected:
  // Two archives in img stand for two files on one tape, in the order of their names: 01.tar is
  // tape file 1 and 02.tar is tape file 2. The times are set before tar runs because the archive
  // carries them, and the tape is catalogued last, as T1.
  TapeRestore() {
    Sh("mkdir -p v1/Documents v2/projects img && printf 'dear bob' > 'v1/letter to bob.txt' && "
       "head -c 200000 /dev/urandom > v1/Documents/big.bin && printf notes > v2/projects/n.md && "
       "touch -d @" +
       std::to_string(kWhen) +
       " 'v1/letter to bob.txt' v1/Documents/big.bin v2/projects/n.md && "
       "(cd v1 && tar --sort=name -cf ../img/01.tar -V Documents *) && "
       "(cd v2 && tar --sort=name -cf ../img/02.tar -V Projects projects)");
    Kxt(P("img"), "T1");
  }
};

TEST_F(TapeRestore, TapeImageRoundTrip) {
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("v1/letter to bob.txt"), P("out/letter to bob.txt"));
  ExpectSame(P("v1/Documents/big.bin"), P("out/Documents/big.bin"));
  ExpectSame(P("v2/projects/n.md"), P("out/projects/n.md"));
  // The three files have 8, 200000 and 5 bytes, 200013 together. The medium is the tape, so two
  // tape files still count as 1 medium.
  EXPECT_THAT(r.out, HasSubstr("(3 files restored, 200013 bytes, from 1 medium)"));
  RunPrinted({"--print", "--to", P("printed"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  ExpectSame(P("v1/Documents/big.bin"), P("printed/Documents/big.bin"));
  ExpectSame(P("v2/projects/n.md"), P("printed/projects/n.md"));
}

// The hashes KXT kept from kxp-tape check the restored tree: kxlist's
// --sha256sums lines pass `sha256sum -c` run in it.
TEST_F(TapeRestore, Sha256sumChecksTheRestoredTreeWithKxlistsLines) {
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  tu::RunResult sums = tu::Run({tu::BinPath("kxlist"), "--sha256sums", P("db/TAPES")}, Env());
  ASSERT_EQ(sums.exit_code, 0) << sums.err;
  EXPECT_EQ(sums.err, "");
  EXPECT_EQ(tu::SplitLines(sums.out).size(), 3u) << sums.out;
  tu::WriteFile(P("sums"), sums.out);
  tu::RunOptions opt = Env();
  // sha256sum looks up the listed names from its current directory, so it has to run in the
  // restored tree; the list itself is given by a full path.
  opt.cwd = P("out");
  tu::RunResult check = tu::Run({"/usr/bin/sha256sum", "-c", P("sums")}, opt);
  EXPECT_EQ(check.exit_code, 0) << sums.out << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("Documents/big.bin: OK"));
}

// A byte flipped in a member after the catalogue (size and time as they
// were): its restore is refused with the reason, no file is left in its
// place, the others are restored, exit status 1.
TEST_F(TapeRestore, BytesThatAreNotTheCataloguedOnesAreNotRestored) {
  std::string tar = tu::ReadFile(P("img/01.tar"));
  const std::string big = tu::ReadFile(P("v1/Documents/big.bin"));
  const size_t at = tar.find(big.substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  // The search finds where big.bin's random data begins in the archive, and the flip hits a byte
  // in the middle of its 200000. The tar header is untouched, so its checksum, size and time still
  // agree and only the SHA-256 can show the change.
  tar[at + 100000] = static_cast<char>(tar[at + 100000] ^ 0x20);
  tu::WriteFile(P("img/01.tar"), tar);
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped Documents/big.bin: not restored: its bytes on T1 are not "
                               "those catalogued (SHA-256 differs)\n"));
  EXPECT_FALSE(tu::Exists(P("out/Documents/big.bin")));
  ExpectSame(P("v1/letter to bob.txt"), P("out/letter to bob.txt"));
  EXPECT_EQ(tu::Run({"/bin/sh", "-c", "find " + P("out") + " -type f | sort"}).out,
            P("out/letter to bob.txt") + "\n" + P("out/projects/n.md") + "\n");
}

TEST_F(TapeRestore, ForADriveThePrintedTarAsksForTheSetsNextVolumes) {
  // A character device stands for the drive: nothing of it is read.
  tu::RunResult p =
      Restore({"--print", "--to", P("printed"), P("db/TAPES"), "n.md"}, {{"TAPE", "/dev/null"}});
  EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
  EXPECT_THAT(p.out, HasSubstr("# tar asks for each next volume of a multi-volume set: press Enter "
                               "for the next tape file, or where the set goes on on its next "
                               "tape, mount that first\n"));
  // n.md is in the tape's second file, so after the rewind the command skips one file (fsf 1) and
  // tar starts at the right archive.
  EXPECT_THAT(p.out, HasSubstr("mt -f /dev/null rewind && mt -f /dev/null fsf 1 && tar -x -M -f "
                               "/dev/null -C " +
                               P("printed") + " -- projects/n.md\n"));
}

TEST_F(TapeRestore, WithoutIndexRowsTheRecordsNameTheMembers) {
  // The catalog alone: DirName and FileName as kxp-tape reported them.
  std::filesystem::remove(P("db/TAPES.KXI"));
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // \"letter to bob.txt\" does not fit 8.3, so its record holds only the short form and the
  // restored file gets that name. The bytes still come from the right member. big.bin and n.md fit
  // and keep their names.
  ExpectSame(P("v1/letter to bob.txt"), P("out/letter~1.txt"));
  ExpectSame(P("v1/Documents/big.bin"), P("out/Documents/big.bin"));
  ExpectSame(P("v2/projects/n.md"), P("out/projects/n.md"));
}

TEST_F(KxrestoreTest, WithoutIndexRowsNumberedShortNamesFindTheirOwnMembers) {
  // Two long names of one basis: LONGFI~1.TXT and LONGFI~2.TXT, told
  // apart by size and time; a third name there is kept as it is.
  Sh("mkdir -p v img && printf first > v/longfilename1.txt && printf second > "
     "v/longfilename2.txt && printf x > v/SHORT.TXT && touch -d @" +
     std::to_string(kWhen) + " v/longfilename1.txt && touch -d @" + std::to_string(kWhen + 3600) +
     " v/longfilename2.txt && (cd v && tar --sort=name -cf ../img/01.tar *)");
  Kxt(P("img"), "T2");
  std::filesystem::remove(P("db/TAPES.KXI"));
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Both names begin with \"longfi\", so the number is all that differs between the short names. A
  // mix-up would show twice: \"first\" has 5 bytes and \"second\" 6, and their times are an hour
  // apart.
  ExpectSame(P("v/longfilename1.txt"), P("out/longfi~1.txt"));
  ExpectSame(P("v/longfilename2.txt"), P("out/longfi~2.txt"));
  ExpectSame(P("v/SHORT.TXT"), P("out/SHORT.TXT"));
}

TEST_F(TapeRestore, AnotherTapeIsNotReadForIt) {
  // This tape does hold projects/n.md, but its first file is T1's second. Finding a wanted name is
  // not enough: the tape is not taken for T1, nothing is read from it, and T1 is asked for.
  Sh("mkdir -p other && cp img/02.tar other/01.tar");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("other")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("mount tape T1 on " + P("other")));
  EXPECT_FALSE(tu::Exists(P("out/projects")));
}

// In a SIMH image each record has its length before and after it as a 4-byte little-endian number,
// with a padding byte when the length is odd, and a length of 0 is a tape mark. The tape was
// catalogued from the directory img, so this also shows that the same tape is recognised in
// another form.
TEST_F(TapeRestore, SimhImageRoundTrip) {
  // The two tape files as a SIMH image: records of 10240 bytes, a tape
  // mark after each file, two at the end.
  Sh("python3 - <<'EOF'\n"
     "import struct\n"
     "out = open('tape.tap', 'wb')\n"
     "for name in ['img/01.tar', 'img/02.tar']:\n"
     "    data = open(name, 'rb').read()\n"
     "    for i in range(0, len(data), 10240):\n"
     "        rec = data[i:i + 10240]\n"
     "        n = struct.pack('<I', len(rec))\n"
     "        out.write(n + rec + (b'\\0' if len(rec) % 2 else b'') + n)\n"
     "    out.write(struct.pack('<I', 0))\n"
     "out.write(struct.pack('<I', 0))\n"
     "EOF");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("tape.tap")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("v1/Documents/big.bin"), P("out/Documents/big.bin"));
  ExpectSame(P("v2/projects/n.md"), P("out/projects/n.md"));
}

// GNU tar's multi-volume set: big.bin begins at the end of the first
// volume and goes on in the second (and a third with --format=posix's
// smaller volumes), each volume a tape file of one tape image.
class MultiVolumeRestore : public KxrestoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // `volumes` is a list of -f options with paths seen from v, where tar runs. -L 100 limits a
  // volume to 102400 bytes: the first takes a.bin and roughly 70000 bytes of big.bin, the second
  // is filled by its middle, and the third gets the rest and z.txt. Giving three names keeps tar
  // from asking for another volume.
  void MakeSet(const std::string& tar_options, const std::string& volumes) {
    Sh("mkdir -p v img && head -c 30000 /dev/urandom > v/a.bin && "
       "head -c 200000 /dev/urandom > v/big.bin && printf tail > v/z.txt && touch -d @" +
       std::to_string(kWhen) + " v/a.bin v/big.bin v/z.txt && (cd v && tar " + tar_options +
       " -c -M -L 100 " + volumes + " a.bin big.bin z.txt)");
  }
};

TEST_P(MultiVolumeRestore, AMemberOverVolumesIsRestoredWhole) {
  MakeSet(GetParam(), "-f ../img/1.tar -f ../img/2.tar -f ../img/3.tar");
  Kxt(P("img"), "MV");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("v/a.bin"), P("out/a.bin"));
  ExpectSame(P("v/big.bin"), P("out/big.bin"));
  ExpectSame(P("v/z.txt"), P("out/z.txt"));
  // The member alone: the tape files after the one it begins in are read
  // for its rest.
  r = Restore({"--to", P("one"), P("db/TAPES"), "big.bin"}, {{"TAPE", P("img")}});
  // Asking for big.bin alone is a case of its own: no other selected file leads the reader into
  // the second and third tape files.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectSame(P("v/big.bin"), P("one/big.bin"));
}

// The volume is removed after cataloguing, so the catalog still promises the whole file. An empty
// out shows that the part already read from the first two volumes is not kept, under a temporary
// name either.
TEST_P(MultiVolumeRestore, WithoutItsLastVolumeNoHalfFileIsLeft) {
  MakeSet(GetParam(), "-f ../img/1.tar -f ../img/2.tar -f ../img/3.tar");
  Kxt(P("img"), "MV");
  // The set's last volume is lost (or sits on another tape).
  Sh("rm img/3.tar");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "big.bin"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped big.bin: spans volumes: "));
  EXPECT_FALSE(tu::Exists(P("out/big.bin")));
  EXPECT_TRUE(std::filesystem::is_empty(P("out")));
}

// A continuation records the byte of the member at which it starts. After the move, the second
// tape file continues big.bin at about byte 170000 where about 70000 is needed. The name matches,
// so only this position tells that a piece is missing between them.
TEST_P(MultiVolumeRestore, AVolumeOutOfOrderIsNoContinuation) {
  MakeSet(GetParam(), "-f ../img/1.tar -f ../img/2.tar -f ../img/3.tar");
  Kxt(P("img"), "MV");
  // The second volume replaced by the third: its rest begins at another byte.
  Sh("mv img/3.tar img/2.tar");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "big.bin"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped big.bin: spans volumes: "));
  EXPECT_FALSE(tu::Exists(P("out/big.bin")));
}

TEST_P(MultiVolumeRestore, ThePrintedCommandsReadTheSetsVolumes) {
  MakeSet(GetParam(), "-f ../img/1.tar -f ../img/2.tar -f ../img/3.tar");
  Kxt(P("img"), "MV");
  ASSERT_EQ(Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}}).exit_code, 0);
  // The member over volumes; the file of the last volume, which begins
  // inside it; all of them.
  for (const char* mask : {"big.bin", "z.txt", "*.*"}) {
    // Each mask gets its own output directory, so files from one round cannot satisfy the next.
    // For \"*.*\" the name uses \"all\", which keeps stars out of the path.
    const std::string dir = std::string("printed-") + (mask[0] == '*' ? "all" : mask);
    RunPrinted({"--print", "--to", P(dir), P("db/TAPES"), mask}, {{"TAPE", P("img")}});
    for (const char* f : {"a.bin", "big.bin", "z.txt"}) {
      if (mask[0] == '*' || std::string(mask) == f) {
        ExpectSame(P(std::string("out/") + f), P(dir + "/" + f));
      } else {
        EXPECT_FALSE(tu::Exists(P(dir + "/" + f))) << mask << " " << f;
      }
    }
  }
  tu::RunResult p =
      Restore({"--print", "--to", P("p"), P("db/TAPES"), "big.bin"}, {{"TAPE", P("img")}});
  // For a set in files the printed tar gets one -f for each volume, in order, and so moves on from
  // one to the next without a prompt.
  EXPECT_THAT(p.out, HasSubstr("tar -x -M -f " + P("img/1.tar") + " -f " + P("img/2.tar") + " -f " +
                               P("img/3.tar") + " -C "));
}

// Every test of the fixture runs once per format. The two matter because GNU format marks a
// continued member with a header type of its own, while posix format describes it in extended
// header records.
INSTANTIATE_TEST_SUITE_P(Formats, MultiVolumeRestore,
                         ::testing::Values("--format=gnu", "--format=posix"));

// A GNU tar multi-volume set written over two tapes: big.bin begins on
// the first and goes on on the second. Each tape catalogued by KXT; the
// tape on TAPE ("drive", a link) is changed while kxrestore waits.
class TwoTapeRestore : public KxrestoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // -L 150 limits a volume to 153600 bytes, so the 230004 bytes of data need two: the first tape
  // has a.bin and about 120000 bytes of big.bin, the second the rest and z.txt. The link \"drive\"
  // starts on t1, and the tests change tapes by pointing it elsewhere.
  TwoTapeRestore() {
    Sh(std::string("mkdir -p v t1 t2 && head -c 30000 /dev/urandom > v/a.bin && "
                   "head -c 200000 /dev/urandom > v/big.bin && printf tail > v/z.txt && "
                   "touch -d @") +
       std::to_string(kWhen) + " v/a.bin v/big.bin v/z.txt && (cd v && tar " + GetParam() +
       " -V Backup -c -M -L 150 -f ../t1/01.tar -f ../t2/01.tar a.bin big.bin z.txt) && ln -s t1 "
       "drive");
    Kxt(P("t1"), "SET1", /*in_part=*/true);
    Kxt(P("t2"), "SET2");
  }
  // kxrestore with its prompts on standard output, which the test reads.
  std::unique_ptr<tu::Session> Start(const std::vector<std::string>& args) {
    // exec puts kxrestore in the shell's place, so the exit code read at the end is its own.
    // Arguments are wrapped in single quotes, so they must not contain one themselves.
    std::string command = "exec " + tu::BinPath("kxrestore");
    for (const std::string& a : args) command += " '" + a + "'";
    tu::RunOptions opt = Env({{"TAPE", P("drive")}});
    return std::make_unique<tu::Session>(
        std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1"}, opt);
  }
};

TEST_P(TwoTapeRestore, TheNextTapeIsAskedForAndChecked) {
  std::unique_ptr<tu::Session> s = Start({"--to", P("out"), P("db/TAPES"), "big.bin"});
  const std::string ask =
      "kxrestore: big.bin goes on on the set's next tape: mount the tape that continues big.bin "
      "(at byte ";
  const std::string end = ") on " + P("drive") + " and press Enter (or type s and Enter to stop): ";
  // The prompt is checked in two parts because the byte number between them depends on the archive
  // format. Waiting for its end also makes sure that kxrestore has stopped for an answer before
  // the link is changed.
  ASSERT_TRUE(s->WaitFor(end)) << s->out();
  EXPECT_THAT(s->out(), HasSubstr(ask));
  // Still the first tape: named, and asked again.
  s->Type("\n");
  ASSERT_TRUE(s->WaitFor(end, 2)) << s->out();
  EXPECT_THAT(s->out(), HasSubstr("kxrestore: not the tape that continues big.bin (the tape on " +
                                  P("drive") + " does not begin with the rest of a member)"));
  Sh("rm drive && ln -s t2 drive");
  s->Type("\n");
  tu::RunResult r = s->Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The whole file is credited to SET1, the tape it begins on, although its end was read from the
  // other.
  EXPECT_THAT(r.out, HasSubstr("restored big.bin (200000 bytes from SET1)"));
  ExpectSame(P("v/big.bin"), P("out/big.bin"));
}

TEST_P(TwoTapeRestore, StoppingLeavesNothingBehind) {
  std::unique_ptr<tu::Session> s = Start({"--to", P("out"), P("db/TAPES"), "*.bin"});
  ASSERT_TRUE(s->WaitFor("(or type s and Enter to stop): ")) << s->out();
  // The prompt offers s, and q is typed here: it stops the run as well. a.bin lies wholly on the
  // first tape and stays restored; the count of one entry in out shows that nothing of big.bin was
  // left beside it.
  s->Type("q\n");
  tu::RunResult r = s->Finish();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("skipped big.bin: spans volumes: tape file 1 of SET1 ends after "));
  EXPECT_THAT(r.out, HasSubstr("the tape that continues it was not mounted"));
  ExpectSame(P("v/a.bin"), P("out/a.bin"));
  EXPECT_FALSE(tu::Exists(P("out/big.bin")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(P("out")), {}), 1);
  // Without answers (no one at the input) it is refused at once.
  tu::RunResult quiet =
      Restore({"--to", P("quiet"), P("db/TAPES"), "big.bin"}, {{"TAPE", P("drive")}});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_THAT(quiet.out, HasSubstr("skipped big.bin: spans volumes: "));
  EXPECT_TRUE(std::filesystem::is_empty(P("quiet")));
}

TEST_P(TwoTapeRestore, SimhImagesOfTheTapes) {
  // Each tape becomes an image of its own, with its single archive followed by two tape marks. The
  // link then points to a file where it pointed to a directory before, and the change of tape has
  // to work the same way.
  for (const char* n : {"1", "2"}) {
    Sh(std::string("python3 - <<'EOF'\n"
                   "import struct\n"
                   "data = open('t") +
       n +
       "/01.tar', 'rb').read()\n"
       "out = open('t" +
       n +
       ".tap', 'wb')\n"
       "for i in range(0, len(data), 10240):\n"
       "    rec = data[i:i + 10240]\n"
       "    n = struct.pack('<I', len(rec))\n"
       "    out.write(n + rec + (b'\\0' if len(rec) % 2 else b'') + n)\n"
       "out.write(struct.pack('<II', 0, 0))\n"
       "EOF");
  }
  Sh("rm drive && ln -s t1.tap drive");
  std::unique_ptr<tu::Session> s = Start({"--to", P("out"), P("db/TAPES"), "big.bin"});
  ASSERT_TRUE(s->WaitFor("(or type s and Enter to stop): ")) << s->out();
  Sh("rm drive && ln -s t2.tap drive");
  s->Type("\n");
  tu::RunResult r = s->Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ExpectSame(P("v/big.bin"), P("out/big.bin"));
}

TEST_P(TwoTapeRestore, ThePrintedCommandAsksForTheNextTapesFile) {
  std::unique_ptr<tu::Session> s = Start({"--to", P("out"), P("db/TAPES"), "*.*"});
  ASSERT_TRUE(s->WaitFor("(or type s and Enter to stop): ")) << s->out();
  Sh("rm drive && ln -s t2 drive");
  s->Type("\n");
  ASSERT_EQ(s->Finish().exit_code, 0);
  // The restore above ended with the second tape in the drive, and the printed commands start from
  // the first, so it is put back. When they run, the line \"n\" with a file name is piped in as
  // the answer to tar's prompt; without it tar would have no second volume to read.
  Sh("rm drive && ln -s t1 drive");
  tu::RunResult p =
      Restore({"--print", "--to", P("printed"), P("db/TAPES"), "*.bin"}, {{"TAPE", P("drive")}});
  ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
  EXPECT_THAT(p.out, HasSubstr("# big.bin goes on on the set's next tape: at tar's prompt for "
                               "volume #2 type n, a blank and the file of that tape's first "
                               "volume, then Enter\n"));
  // Answered as the comment says.
  Sh("printf 'n %s\\n' " + P("t2/01.tar") + " | { " + p.out + "}");
  ExpectSame(P("out/a.bin"), P("printed/a.bin"));
  ExpectSame(P("out/big.bin"), P("printed/big.bin"));
}

INSTANTIATE_TEST_SUITE_P(Formats, TwoTapeRestore,
                         ::testing::Values("--format=gnu", "--format=posix"));

TEST_F(KxrestoreTest, HostileTarMembersAreRefused) {
  // Made with Python's tarfile: GNU tar would not write such names.
  Sh("mkdir -p img outside && python3 - <<'EOF'\n"
     "import io, tarfile\n"
     "t = tarfile.open('img/01.tar', 'w', format=tarfile.GNU_FORMAT)\n"
     "def add(name, data=b'x'):\n"
     "    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1681130096\n"
     "    t.addfile(i, io.BytesIO(data))\n"
     "add('../up.txt'); add('/etc/kxrestore-abs.txt'); add('fine.txt', b'fine')\n"
     "l = tarfile.TarInfo('ln'); l.type = tarfile.SYMTYPE; l.linkname = '" +
     P("outside") +
     "'\n"
     "t.addfile(l)\n"
     "add('ln/through.txt')\n"
     "t.close()\n"
     "EOF");
  // KXT catalogues these names as they stand, so the refusals below come from kxrestore when it is
  // about to write.
  Kxt(P("img"), "EVIL");
  tu::RunResult r = Restore({"--to", P("out"), P("db/TAPES"), "*.*"}, {{"TAPE", P("img")}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("skipped ../up.txt: refused: a '..' in the name\n"));
  EXPECT_THAT(r.out, HasSubstr("skipped /etc/kxrestore-abs.txt: refused: an absolute name\n"));
  EXPECT_THAT(r.out, HasSubstr("skipped ln: not a regular file on EVIL\n"));
  EXPECT_THAT(r.out, HasSubstr("restored fine.txt (4 bytes from EVIL)\n"));
  // The file behind the link lands in a directory of its own under --to.
  EXPECT_TRUE(std::filesystem::is_empty(P("outside")));
  // out/../up.txt would be up.txt in root_, so that is where an escaped file would appear. The
  // last check makes sure that the link \"ln\" was not recreated, as through.txt would then have
  // been written by way of it.
  EXPECT_FALSE(tu::Exists(P("up.txt")));
  EXPECT_FALSE(tu::Exists("/etc/kxrestore-abs.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(P("out/ln")));
}

TEST_F(KxrestoreTest, UsageErrorsAndHelp) {
  // Wrong usage gives 2, which sets it apart from the 1 of a run that skipped files: here an
  // unknown value for --replace, and then no arguments at all.
  EXPECT_EQ(Restore({"--replace=sometimes", "X"}).exit_code, 2);
  EXPECT_EQ(Restore({}).exit_code, 2);
  tu::RunResult h = Restore({"--help"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_THAT(h.out, HasSubstr("Usage: kxrestore [OPTION]... CATALOG..."));
  EXPECT_THAT(Restore({"--version"}).out, HasSubstr("kxrestore (KXP) "));
}

}  // namespace
}  // namespace kxp
