// Two runs at once, the second started at several offsets into the first:
// KXT and KXT on one database, KXT and KXT on two databases sharing a temp
// directory, KXT and UPGRADE, UPGRADE and UPGRADE, KXE beside them, and
// kxp-shelver creating a catalog beside another kxp-shelver or KXT, and kxforget
// beside kxp-shelver. Whatever the timing, a
// run either does all its work and exits 0 or stops with its message and
// changes nothing; no update is lost and no record of one database reaches
// the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "catalog/text.h"
#include "media/diskette_medium.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;

// Runs pairs of catalog programs side by side and checks that neither spoils the other's work. A
// test builds its databases and diskettes in a new temporary directory, starts both programs
// through RunBoth, and reads the files back once both have ended. Which run wins is left open: the
// exit code of each decides whether its work must be in place or its reason for stopping must have
// been printed. Labels tell the runs apart in the catalog, so each run in a pair that adds records
// uses its own.
const std::string kSampleTape = KXP_SOURCE_DIR "/tests/fixtures/tape/sample";
// At 0 the two programs race from the start, and the later offsets let the first get further into
// its work before the second begins.
const int kOffsetsMs[] = {0, 2, 5, 10, 20, 40};

// Format 2.01 records (short descriptions) on one diskette.
std::string Catalog(const std::string& label, int records) {
  std::string dta;
  for (int i = 0; i < records; ++i)
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i), label, {.description = "short"}));
  return dta;
}

// The length of the description shows UPGRADE's work: one record still holding Catalog's "short"
// makes the result false. A DTA file without records counts as converted, so a test that could
// lose records has to check for them separately.
bool Converted(const std::string& dta) {
  for (const DtaRecord& d : tu::DecodeAllDta(dta))
    if (d.Description.length() != dta::kDescriptionMax) return false;
  return true;
}

// Labels present in a DTA file.
bool HasLabel(const std::string& dta, std::string_view label) {
  // Only the first label.size() characters are compared, which passes over the blanks that pad the
  // stored label. "T1" would match "T10" as well, so no label used in a test may begin with
  // another one.
  for (const DtaRecord& d : tu::DecodeAllDta(dta))
    if (d.VolumeLabel.view().substr(0, label.size()) == label) return true;
  return false;
}

// Runs `first`, and `second` after `offset_ms`, at the same time.
std::pair<tu::RunResult, tu::RunResult> RunBoth(const std::vector<std::string>& first,
                                                const tu::RunOptions& first_options,
                                                const std::vector<std::string>& second,
                                                const tu::RunOptions& second_options,
                                                int offset_ms) {
  tu::RunResult a;
  // tu::Run returns only with the program's result, so the first run needs a thread of its own.
  // That thread writes `a`, which must not be read before the join.
  std::thread t([&] { a = tu::Run(first, first_options); });
  // The delay counts from the creation of the thread, not from the first program's own start, so
  // at offset 0 either program may get to the database first.
  std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
  tu::RunResult b = tu::Run(second, second_options);
  t.join();
  // The results come in starting order, whichever run ended first.
  return {a, b};
}

// dta() reads the file anew at each call. The tests call it once after RunBoth and keep the copy,
// so that all their checks look at the same bytes.
struct Database {
  std::string dir, base;
  std::string dta() const { return tu::ReadFile(dir + "/" + base + ".DTA"); }
};

// The control file gives temp_dir as both temporary and swap directory, so databases made with the
// same temp_dir compete for the files there. The caller creates that directory. The 20000 records
// and the label are what the tests later count and look for.
Database MakeDatabase(const tu::TempDir& root, const std::string& name, const std::string& label,
                      const std::string& temp_dir) {
  Database db{root / name, "MAIN"};
  std::filesystem::create_directory(db.dir);
  tu::WriteFile(db.dir + "/MAIN.DTA", Catalog(label, 20000));
  tu::WriteFile(db.dir + "/MAIN.SUM", tu::ImageBytes(tu::Sum(label, "kept")));
  tu::WriteFile(db.dir + "/KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                         "\nKXPTEMPDIRECTORY " + temp_dir + "\nKXPSWAPDIRECTORY " +
                                         temp_dir + "\n");
  return db;
}

std::vector<std::string> KxtArgs(const std::string& tape) {
  return {tu::BinPath("kxt"), "/BASE=MAIN", "/TAPENAME=" + tape};
}

// KXP_FAULTS is removed so that faults set for the test process do not reach the programs, where
// they would look like failures of the locking.
tu::RunOptions In(const std::string& dir) {
  tu::RunOptions opt;
  opt.cwd = dir;
  opt.env = {{"FAKETAPE_DIR", kSampleTape}};
  opt.unset_env = {"TERM", "KXP_FAULTS"};
  return opt;
}

// A stopped KXT run says why: the database or a temporary file in use.
void ExpectStoppedBecauseInUse(const tu::RunResult& r) {
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("in use by another")) << r.out << r.err;
}

TEST(Concurrency, KxtAndKxtOnOneDatabaseLoseNoUpdate) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    Database db = MakeDatabase(root, "db", "DISK 1", root / "t");
    auto [a, b] = RunBoth(KxtArgs("T1"), In(db.dir), KxtArgs("T2"), In(db.dir), offset);
    const std::string dta = db.dta();
    // Each run is judged by its own exit code and tape, so one winner, two winners in turn and two
    // refusals are all accepted, but not a run that claims success without its tape.
    for (const auto& [run, tape] : {std::pair{&a, "T1"}, std::pair{&b, "T2"}}) {
      if (run->exit_code == 0) {
        EXPECT_TRUE(HasLabel(dta, tape)) << tape << " lost";
      } else {
        ExpectStoppedBecauseInUse(*run);
        EXPECT_FALSE(HasLabel(dta, tape)) << tape;
      }
    }
    EXPECT_TRUE(HasLabel(dta, "DISK 1"));
    // The sample tape adds 8 records per successful run: 20016 when both succeed, 20008 when one
    // does and 20000 when neither does. A higher count would mean records written twice, a lower
    // one records lost.
    EXPECT_EQ(tu::DecodeAllDta(dta).size(),
              20000u + 8u * ((a.exit_code == 0) + (b.exit_code == 0)));
  }
}

TEST(Concurrency, KxtOnTwoDatabasesSharingATempDirectoryMixNothing) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    Database one = MakeDatabase(root, "one", "DISK 1", root / "t");
    Database two = MakeDatabase(root, "two", "DISK 2", root / "t");
    auto [a, b] = RunBoth(KxtArgs("T1"), In(one.dir), KxtArgs("T2"), In(two.dir), offset);
    const std::string dta_one = one.dta(), dta_two = two.dta();
    // These checks hold whatever the exit codes: a foreign diskette or tape label could only have
    // come through the shared temporary directory.
    EXPECT_FALSE(HasLabel(dta_one, "DISK 2") || HasLabel(dta_one, "T2"));
    EXPECT_FALSE(HasLabel(dta_two, "DISK 1") || HasLabel(dta_two, "T1"));
    for (const auto& [run, dta, tape] :
         {std::tuple{&a, &dta_one, "T1"}, std::tuple{&b, &dta_two, "T2"}}) {
      if (run->exit_code == 0) {
        EXPECT_TRUE(HasLabel(*dta, tape)) << tape << " lost";
        EXPECT_EQ(tu::DecodeAllDta(*dta).size(), 20008u);
      } else {
        // Sharing only the temporary directory may still stop a run. Its own database must then
        // have exactly the 20000 records it began with.
        ExpectStoppedBecauseInUse(*run);
        EXPECT_EQ(tu::DecodeAllDta(*dta).size(), 20000u);
      }
    }
  }
}

TEST(Concurrency, KxtAndUpgradeOnOneDatabase) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    Database db = MakeDatabase(root, "db", "DISK 1", root / "t");
    for (bool upgrade_first : {false, true}) {
      // Both orders use one directory, so the files are written again each time. Otherwise the
      // second order could start with descriptions already converted and T1 already present.
      tu::WriteFile(db.dir + "/MAIN.DTA", Catalog("DISK 1", 20000));
      tu::WriteFile(db.dir + "/MAIN.SUM", "");
      const std::vector<std::string> upgrade = {tu::BinPath("upgrade"), "MAIN"};
      auto [first, second] = upgrade_first
                                 ? RunBoth(upgrade, In(db.dir), KxtArgs("T1"), In(db.dir), offset)
                                 : RunBoth(KxtArgs("T1"), In(db.dir), upgrade, In(db.dir), offset);
      // RunBoth returns the results by starting order; these names put them back by program, so
      // the checks below serve both orders.
      const tu::RunResult& kxt = upgrade_first ? second : first;
      const tu::RunResult& up = upgrade_first ? first : second;
      const std::string dta = db.dta();
      if (kxt.exit_code == 0) {
        EXPECT_TRUE(HasLabel(dta, "T1"));
      } else {
        ExpectStoppedBecauseInUse(kxt);
        EXPECT_FALSE(HasLabel(dta, "T1"));
      }
      if (up.exit_code == 0) {
        // When both runs succeed this covers the tape's records too: KXT must have written them
        // with full descriptions, whether it came before or after the conversion.
        EXPECT_TRUE(Converted(dta)) << "the conversion was lost";
      } else {
        // UPGRADE refuses with 16 where KXT uses 1. Comparing the whole output also shows that it
        // printed nothing else before it stopped.
        EXPECT_EQ(up.exit_code, 16);
        EXPECT_EQ(up.out + up.err, "Database in use by another program\n");
      }
    }
  }
}

TEST(Concurrency, UpgradeAndUpgradeOnOneDatabase) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    const std::string old = Catalog("DISK 1", 50000);
    tu::WriteFile(root / "MAIN.DTA", old);
    tu::WriteFile(root / "MAIN.SUM", "");
    const std::vector<std::string> upgrade = {tu::BinPath("upgrade"), "MAIN"};
    auto [a, b] = RunBoth(upgrade, In(root.path()), upgrade, In(root.path()), offset);
    const std::string dta = tu::ReadFile(root / "MAIN.DTA");
    // The conversion fills the descriptions inside records of fixed size, so the file keeps its
    // length; a different one would mean lost or doubled records.
    EXPECT_EQ(dta.size(), old.size());
    // Two refusals would mean that each run gave way to the other. Two successes are fine, the
    // later run then finding a file already converted.
    EXPECT_TRUE(a.exit_code == 0 || b.exit_code == 0);
    for (const tu::RunResult* r : {&a, &b}) {
      if (r->exit_code != 0) {
        EXPECT_EQ(r->exit_code, 16);
        EXPECT_EQ(r->out + r->err, "Database in use by another program\n");
      }
    }
    EXPECT_TRUE(Converted(dta));
    EXPECT_FALSE(tu::Exists(root / "MAIN.$$$"));
  }
}

// A KXE run that chooses every entry of one diskette (a directory with a
// label, mapped as drive A) and deletes them.
struct KxeRun {
  std::string db_dir, drive;
  // Number of files on the diskette, named F0.TXT upward, and also the number of answers that
  // options() supplies.
  int files;
  std::vector<std::string> argv() const {
    // Only its own entries: a tape catalogued meanwhile adds others.
    return {tu::BinPath("kxe"), "F*.TXT", "/BASELOC=" + db_dir, "/DRIVE=A"};
  }
  tu::RunOptions options(const std::string& work) const {
    tu::RunOptions opt;
    opt.cwd = work;
    // One Y for each entry, then two line ends: with 300 files, 300 times Y. The count fits only
    // while the F*.TXT pattern selects just this diskette's entries.
    opt.stdin_text = std::string(static_cast<size_t>(files), 'Y') + "\n\n";
    opt.env = {{"PATH", "/usr/bin:/bin"}, {"KXP_DRIVE_A", drive}};
    // Settings inherited from the caller's environment could point KXE at another database or
    // SHELVER, so they are removed.
    opt.unset_env = {"SHLBASE", "SHELVER", "SHLPARM", "TERM", "KXP_FAULTS"};
    return opt;
  }
  // Tells a finished run from a stopped one: 0 when every file was deleted, `files` when none was,
  // and a value between them after a partial deletion.
  int left() const {
    int n = 0;
    for (int i = 0; i < files; ++i) n += tu::Exists(drive + "/F" + std::to_string(i) + ".TXT");
    return n;
  }
};

// The time of the diskette's files and of their catalog entries: the pass
// removes a file only while it is the catalogued one.
constexpr std::time_t kFileTime = 740140208;

// The stand-in SHELVER at `path`: it renews nothing and ends with 0.
void InstallShelver(const std::string& path) {
  // copy_file throws when the target exists, so this is called once for each new directory. The
  // permissions are then replaced by 0700, which makes the copy executable whatever mode it got.
  std::filesystem::copy_file(tu::BinPath("fakeshelver"), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

KxeRun MakeKxeRun(const tu::TempDir& root, const std::string& name, const std::string& label,
                  int files) {
  KxeRun run{root / (name + "db"), root / (name + "disk"), files};
  std::filesystem::create_directory(run.db_dir);
  std::filesystem::create_directory(run.drive);
  std::string dta;
  for (int i = 0; i < files; ++i) {
    // Size 1 and the stamp match the one-byte file written next. An entry that differed from its
    // file would keep KXE from deleting it, and left() would never reach 0.
    dta += tu::ImageBytes(tu::Dta("F" + std::to_string(i) + ".TXT", label,
                                  {.size = 1, .stamp = diskette::FileStampOf(kFileTime)}));
    tu::WriteFileAt(run.drive + "/F" + std::to_string(i) + ".TXT", "x", kFileTime);
  }
  tu::WriteFile(run.db_dir + "/ARCHIVE.DTA", dta);
  tu::WriteFile(run.drive + "/.volume-label", label + "\n");
  return run;
}

// A KXE run either did its whole plan or stopped before deleting anything.
void ExpectKxeAllOrNothing(const tu::RunResult& r, const KxeRun& run) {
  // For 300 files only 0 left with exit 0, or 300 left with another exit code, passes; a run
  // stopped in the middle fails either way.
  if (r.exit_code == 0) {
    EXPECT_EQ(run.left(), 0) << r.out;
  } else {
    EXPECT_EQ(run.left(), run.files) << r.out;
    EXPECT_THAT(r.out,
                ::testing::AnyOf(::testing::HasSubstr("Error on KXE$$$$$.FIL file\n"),
                                 ::testing::HasSubstr("Database in use by another program\n")))
        << r.out;
  }
}

TEST(Concurrency, KxeAndKxeOnTwoDatabasesSharingATempDirectory) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    // Databases and diskettes are separate here. The runs share only this working directory, and
    // so the KXE$$$$$.FIL file they both need.
    std::filesystem::create_directory(root / "work");
    InstallShelver(root / "work/SHELVER.EXE");
    KxeRun one = MakeKxeRun(root, "one", "DISK1", 300);
    KxeRun two = MakeKxeRun(root, "two", "DISK2", 300);
    auto [a, b] = RunBoth(one.argv(), one.options(root / "work"), two.argv(),
                          two.options(root / "work"), offset);
    ExpectKxeAllOrNothing(a, one);
    ExpectKxeAllOrNothing(b, two);
    EXPECT_TRUE(a.exit_code == 0 || b.exit_code == 0);
    EXPECT_FALSE(tu::Exists(root / "work/KXE$$$$$.FIL"));
  }
}

TEST(Concurrency, KxtAndKxeOnOneDatabase) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    KxeRun kxe = MakeKxeRun(root, "", "DISK1", 300);
    // MakeKxeRun writes only the DTA file, while KXT works on a database of both files, so an
    // empty SUM is added.
    tu::WriteFile(kxe.db_dir + "/ARCHIVE.SUM", "");
    InstallShelver(kxe.db_dir + "/SHELVER.EXE");
    tu::WriteFile(kxe.db_dir + "/KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                               "\nKXPTEMPDIRECTORY " + (root / "t") +
                                               "\nKXPSWAPDIRECTORY " + (root / "t") + "\n");
    std::vector<std::string> kxt = {tu::BinPath("kxt"), "/BASE=ARCHIVE", "/TAPENAME=T1"};
    auto [k, e] = RunBoth(kxt, In(kxe.db_dir), kxe.argv(), kxe.options(kxe.db_dir), offset);
    const std::string dta = tu::ReadFile(kxe.db_dir + "/ARCHIVE.DTA");
    if (k.exit_code == 0) {
      EXPECT_TRUE(HasLabel(dta, "T1"));
    } else {
      ExpectStoppedBecauseInUse(k);
      EXPECT_FALSE(HasLabel(dta, "T1"));
    }
    EXPECT_TRUE(HasLabel(dta, "DISK1"));
    ExpectKxeAllOrNothing(e, kxe);
  }
}

TEST(Concurrency, KxtAndTheCataloguerOnOneDatabase) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    std::filesystem::create_directory(root / "t");
    std::filesystem::create_directory(root / "disk");
    Database db = MakeDatabase(root, "db", "DISK 1", root / "t");
    tu::WriteFile(root / "disk/.volume-label", "DISK9\n");
    for (int i = 0; i < 200; ++i) tu::WriteFile(root / ("disk/N" + std::to_string(i)), "x");
    // Starts from the same environment as the KXT run, then adds the catalog's place and the
    // diskette, so both programs work on MAIN in db.dir.
    tu::RunOptions shelver_opt = In(db.dir);
    shelver_opt.env["SHLBASE"] = db.dir;
    shelver_opt.env["KXP_DRIVE_A"] = root / "disk";
    auto [k, s] =
        RunBoth(KxtArgs("T1"), In(db.dir),
                {tu::BinPath("kxp-shelver"), "/A:", "/FMAIN", "/CATALOG"}, shelver_opt, offset);
    const std::string dta = db.dta();
    if (k.exit_code == 0) {
      EXPECT_TRUE(HasLabel(dta, "T1")) << "the tape was lost";
    } else {
      ExpectStoppedBecauseInUse(k);
      EXPECT_FALSE(HasLabel(dta, "T1"));
    }
    if (s.exit_code == 0) {
      EXPECT_TRUE(HasLabel(dta, "DISK9")) << "the diskette was lost";
    } else {
      EXPECT_THAT(s.out + s.err, ::testing::HasSubstr("in use")) << s.out << s.err;
      EXPECT_FALSE(HasLabel(dta, "DISK9"));
    }
    // The diskette catalogued beforehand belongs to neither run and must outlast every outcome.
    EXPECT_TRUE(HasLabel(dta, "DISK 1"));
  }
}

// A diskette (a directory with a label) for kxp-shelver, and its run on
// the catalog NEW in `db`.
struct ShelverRun {
  // `label` is the name of the disk directory, the text in .volume-label and what the checks look
  // for in the catalog.
  std::string disk, db, label;
  std::vector<std::string> argv() const {
    return {tu::BinPath("kxp-shelver"), "/A:", "/FNEW", "/CATALOG"};
  }
  tu::RunOptions options() const {
    return tu::ProgramOptions(db, {{"KXP_DRIVE_A", disk}, {"SHLBASE", db}});
  }
};

// Every diskette made under one root shares root/db, so their runs meet on one catalog;
// create_directories accepts the directory when it exists already. No NEW file is written here,
// which leaves the creation of the catalog to the first run.
ShelverRun MakeDiskette(const tu::TempDir& root, const std::string& label, int files) {
  ShelverRun run{root / label, root / "db", label};
  std::filesystem::create_directories(run.disk);
  std::filesystem::create_directories(run.db);
  tu::WriteFile(run.disk + "/.volume-label", label + "\n");
  for (int i = 0; i < files; ++i) tu::WriteFile(run.disk + "/F" + std::to_string(i), "x");
  return run;
}

// A run that ended with 0 has its medium in both files; one that stopped
// says the database was in use and has nothing there.
void ExpectMediumKeptOrRefused(const tu::RunResult& r, const ShelverRun& run) {
  const std::string dta = tu::ReadFile(run.db + "/NEW.DTA");
  bool in_sum = false;
  // The SUM label is compared whole after its padding is cut, unlike the prefix test in HasLabel.
  // One matching record is enough, and later ones cannot undo it.
  for (const SumRecord& s : tu::DecodeAllSum(tu::ReadFile(run.db + "/NEW.SUM")))
    in_sum = in_sum || TrimBlanksRight(s.VolumeLabel.view()) == run.label;
  if (r.exit_code == 0) {
    EXPECT_TRUE(HasLabel(dta, run.label) && in_sum) << run.label << " lost\n" << r.out << r.err;
  } else {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("kxp-shelver: Database in use by another program: "))
        << r.err;
    // Success needs the label in both files and refusal needs it in neither, so a catalog with
    // only one of the two updated fails in both cases.
    EXPECT_FALSE(HasLabel(dta, run.label) || in_sum) << run.label;
  }
}

// Two kxp-shelver runs creating one catalog: the database lock is taken
// before either writes, also while no DTA file exists, so no medium is lost.
TEST(Concurrency, KxpShelverAndKxpShelverCreatingOneCatalogLoseNoMedium) {
  // Starting together is the hardest case for a catalog that does not exist yet, so offset 0 comes
  // four times in each round. Six rounds of eight starts make 48 pairs.
  const int kStarts[] = {0, 0, 0, 0, 1, 2, 5, 10};
  for (int round = 0; round < 6; ++round) {
    for (int offset : kStarts) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", offset " << offset);
      tu::TempDir root;
      const ShelverRun one = MakeDiskette(root, "DISKA", 300);
      const ShelverRun two = MakeDiskette(root, "DISKB", 300);
      auto [a, b] = RunBoth(one.argv(), one.options(), two.argv(), two.options(), offset);
      ExpectMediumKeptOrRefused(a, one);
      ExpectMediumKeptOrRefused(b, two);
      EXPECT_TRUE(a.exit_code == 0 || b.exit_code == 0);
      // These are the names under which a new DTA and SUM would remain from an unfinished write;
      // neither may be left, whichever run won.
      for (const char* left : {"NEW.$DT", "NEW.$SU"}) EXPECT_FALSE(tu::Exists(one.db + "/" + left));
    }
  }
}

// KXT meets a catalog that kxp-shelver is creating: it stops (no catalog
// yet, or the database in use) or catalogues its tape after the diskette;
// neither update is lost.
TEST(Concurrency, KxtAndKxpShelverCreatingTheCatalog) {
  for (int offset : kOffsetsMs) {
    SCOPED_TRACE(offset);
    tu::TempDir root;
    const ShelverRun disk = MakeDiskette(root, "DISKA", 300);
    std::filesystem::create_directory(root / "t");
    tu::WriteFile(disk.db + "/KXT.CTL", "TAPEPROGRAMPATH " + tu::BinPath("faketape") +
                                            "\nKXPTEMPDIRECTORY " + (root / "t") +
                                            "\nKXPSWAPDIRECTORY " + (root / "t") + "\n");
    auto [s, k] = RunBoth(disk.argv(), disk.options(),
                          {tu::BinPath("kxt"), "/BASE=NEW", "/TAPENAME=T1"}, In(disk.db), offset);
    // Checked after both runs have ended, so it also shows that a later rewrite by KXT kept the
    // diskette in the DTA and in the SUM file.
    ExpectMediumKeptOrRefused(s, disk);
    const std::string dta = tu::ReadFile(disk.db + "/NEW.DTA");
    if (k.exit_code == 0) {
      EXPECT_TRUE(HasLabel(dta, "T1")) << "the tape was lost";
    } else {
      EXPECT_EQ(k.exit_code, 1);
      // A refusal has two valid reasons: the other run holds the database, or KXT came before any
      // catalog existed.
      EXPECT_THAT(k.out,
                  ::testing::AnyOf(::testing::HasSubstr("Database in use by another program"),
                                   ::testing::HasSubstr("Unable to open original")))
          << k.out;
      EXPECT_FALSE(HasLabel(dta, "T1"));
    }
    EXPECT_FALSE(tu::Exists(disk.db + "/NEW.$DT"));
  }
}

// kxforget drops a medium while kxp-shelver catalogues another into the
// same catalog: each either does its work or stops with "Database in use"
// and changes nothing; the medium neither touches stays.
TEST(Concurrency, KxforgetAndKxpShelverOnOneCatalogLoseNothing) {
  const int kStarts[] = {0, 0, 1, 2, 5, 10, 20, 40};
  std::map<std::string, int> outcomes;
  for (int offset : kStarts) {
    for (bool forget_first : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "offset " << offset << ", kxforget first " << forget_first);
      tu::TempDir root;
      const ShelverRun kept = MakeDiskette(root, "DISKC", 50);
      const ShelverRun gone = MakeDiskette(root, "DISKA", 3000);
      // These two runs go one after the other and must succeed, so the catalog holds DISKC and
      // DISKA before the race. DISKB is made later and enters only through the raced run.
      for (const ShelverRun* run : {&kept, &gone})
        ASSERT_EQ(tu::Run(run->argv(), run->options()).exit_code, 0);
      const ShelverRun added = MakeDiskette(root, "DISKB", 3000);
      // The label is given in lower case while the catalog has DISKA, so a success also shows that
      // kxforget ignores case when it looks for the medium.
      const std::vector<std::string> forget = {tu::BinPath("kxforget"), "--yes", "NEW", "diska"};
      const tu::RunOptions in_db = tu::ProgramOptions(kept.db);
      // The lambda swaps the pair when kxp-shelver starts first, so `f` is kxforget's result and
      // `s` kxp-shelver's in both orders.
      auto [f, s] =
          forget_first ? RunBoth(forget, in_db, added.argv(), added.options(), offset) : [&] {
            auto [a, b] = RunBoth(added.argv(), added.options(), forget, in_db, offset);
            return std::pair{b, a};
          }();
      ExpectMediumKeptOrRefused(s, added);
      const std::string dta = tu::ReadFile(kept.db + "/NEW.DTA");
      if (f.exit_code == 0) {
        EXPECT_FALSE(HasLabel(dta, "DISKA")) << f.out;
      } else {
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_THAT(f.err, ::testing::HasSubstr("kxforget: Database in use by another program: "))
            << f.err;
        // A refused kxforget must leave the medium in place, even when kxp-shelver rewrote the
        // catalog meanwhile.
        EXPECT_TRUE(HasLabel(dta, "DISKA")) << "forgotten, yet it said it was not";
      }
      EXPECT_TRUE(HasLabel(dta, "DISKC")) << "a medium neither run touched was lost";
      EXPECT_TRUE(f.exit_code == 0 || s.exit_code == 0);
      for (const char* left : {"NEW.$DT", "NEW.$SU"})
        EXPECT_FALSE(tu::Exists(kept.db + "/" + left));
      // Counts how the races ended, under keys such as "forgot, catalogued". The 16 pairs of eight
      // offsets and two orders add up to 16 unless an assertion ends the test early.
      ++outcomes[std::string(f.exit_code == 0 ? "forgot" : "kxforget refused") +
                 (s.exit_code == 0 ? ", catalogued" : ", kxp-shelver refused")];
    }
  }
  std::cout << "kxforget beside kxp-shelver:";
  // For information only, with no check on the counts: it shows whether the offsets made the runs
  // collide at all. Outcomes that did not occur are not printed.
  for (const auto& [outcome, n] : outcomes) std::cout << " " << outcome << " " << n << ";";
  std::cout << "\n";
}

}  // namespace
}  // namespace kxp
