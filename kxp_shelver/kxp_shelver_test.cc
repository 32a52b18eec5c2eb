/*
 * Drives the whole program through Run and judges it by exit code, messages and the files left on
 * disk. The fixture maps drive A: to a temporary directory with a label and two files, and gives
 * the run an empty database directory; a test alters either, runs Shelver and decodes ARCHIVE.DTA,
 * ARCHIVE.SUM or the index afresh. One test swaps the host's drives for in-memory fakes to get a
 * library with damaged and clashing images. The later tests read the index through CurrentRows,
 * which ties its rows to the SUM file by their stamp.
 */
#include "kxp_shelver/kxp_shelver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records_testing.h"
#include "media/diskette_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxpshelver {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- Run -------------------------------------------------------------------------------

class KxpShelverRun : public ::testing::Test {
 protected:
  // The drive variable can be built from root_ here because members are initialised in declaration
  // order. The directory itself is made in the body, before any run looks at the drive.
  KxpShelverRun() : drive_("KXP_DRIVE_A", (root_ / "disk").c_str()) {
    std::filesystem::create_directories(root_ / "disk");
    std::filesystem::create_directories(root_ / "db");
    tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
    tu::WriteFile(root_ / "disk/KEEP.TXT", "keep");
    tu::WriteFile(root_ / "disk/NEW.TXT", "new");
  }
  struct Result {
    int code;
    std::string out, err;
  };
  // Leaves Environment's drives at their default, the host's, which is how the mapped directory is
  // found. With no answer given, a run that asks meets end of input and takes it for a no.
  Result Shelver(const std::vector<std::string>& args, const std::string& answer = "") {
    std::istringstream in(answer);
    std::ostringstream out, err;
    int code = kxpshelver::Run(args, {root_ / "db"}, in, out, err);
    return {code, out.str(), err.str()};
  }
  std::vector<DtaRecord> Dta() { return tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")); }
  std::vector<SumRecord> Sum() { return tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM")); }
  // Joins each name and label, as in "KEEP    .TXT@DISK01", in file order, so that an ElementsAre
  // on the result checks the sorting as well as the contents.
  static std::vector<std::string> Names(const std::vector<DtaRecord>& records) {
    std::vector<std::string> names;
    for (const DtaRecord& r : records)
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }

  // Must stay above drive_, whose initialiser uses its path.
  tu::TempDir root_;
  tu::ScopedEnv drive_;
};

TEST_F(KxpShelverRun, ReplacesTheMediumsRecordsAndKeepsTheOthers) {
  SumRecord old_sum;
  old_sum.SetVolumeLabel("DISK01");
  old_sum.SetComment("Letters of 1993");
  SumRecord other_sum;
  other_sum.SetVolumeLabel("DISK02");
  other_sum.SetComment("other");
  // Out of order on purpose, with two records of DISK02 around one of DISK01 whose file is not on
  // the disk: that one must go, the other two must stay, and the result must come out sorted.
  tu::WriteFile(root_ / "db/ARCHIVE.DTA",
                tu::ImageBytes(tu::Dta("ZZZ     .TXT", "DISK02", {.size = 7})) +
                    tu::ImageBytes(tu::Dta("GONE    .TXT", "DISK01", {.size = 1})) +
                    tu::ImageBytes(tu::Dta("AAA     .TXT", "DISK02", {.size = 8})));
  // DISK02 comes first here, while the checks below expect DISK01 first, so the SUM file's sorting
  // is tested too.
  tu::WriteFile(root_ / "db/ARCHIVE.SUM", tu::ImageBytes(other_sum) + tu::ImageBytes(old_sum));
  Result r = Shelver({"/CATALOG", "/NW", "/NP", "/A:", "/FARCHIVE"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  // Sorted by file name across both media, not grouped by label.
  EXPECT_THAT(Names(Dta()), ElementsAre("AAA     .TXT@DISK02", "KEEP    .TXT@DISK01",
                                        "NEW     .TXT@DISK01", "ZZZ     .TXT@DISK02"));
  std::vector<SumRecord> sums = Sum();
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].VolumeLabel, "DISK01");
  EXPECT_EQ(sums[0].Comment, "Letters of 1993");  // the stored comment stays
  EXPECT_GT(sums[0].UsedBytes, 0);
  EXPECT_EQ(sums[1].Comment, "other");
  // Again: the same records, not twice as many.
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  // Two records of DISK02 and two of DISK01; records added without removing the old ones would
  // make six.
  EXPECT_EQ(Dta().size(), 4u);
  EXPECT_EQ(Sum().size(), 2u);
  // Still the first run's output: the second run was asked only for its code.
  EXPECT_THAT(r.out, HasSubstr("catalogued 2 files of DISK01\n"));
  // One file left brings out the singular, in both the line before the write and the one after it.
  std::filesystem::remove(root_ / "disk/NEW.TXT");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_THAT(r.out, HasSubstr("label DISK01: 1 file, into "));
  EXPECT_THAT(r.out, HasSubstr("catalogued 1 file of DISK01\n"));
}

TEST_F(KxpShelverRun, AsksFirstWithoutCatalog) {
  Result r = Shelver({"/A:", "/FARCHIVE"}, "n\n");
  // Declining is not an error.
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_THAT(r.out, HasSubstr("KEEP    .TXT"));
  EXPECT_THAT(r.out, HasSubstr("nothing changed"));
  // The database files are not even created before the answer.
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.DTA"));
  // "y": a database that did not exist is made.
  r = Shelver({"/A:", "/FARCHIVE"}, "y\n");
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(Names(Dta()), ElementsAre("KEEP    .TXT@DISK01", "NEW     .TXT@DISK01"));
  EXPECT_EQ(Sum().size(), 1u);
}

// The help names every medium a drive can hold.
TEST_F(KxpShelverRun, HelpNamesEveryKindOfMedium) {
  // Needs neither drive nor database name, since Run answers before it looks for either.
  const Result r = Shelver({"--help"});
  EXPECT_EQ(r.code, kExitOk);
  for (const char* medium :
       {"a directory", "a FAT diskette image", "an ISO 9660 image", "library of images"})
    EXPECT_THAT(r.out, HasSubstr(medium));
}

TEST_F(KxpShelverRun, MediumAndDatabaseProblems) {
  // The database's base name is missing, which is a usage error (2) and not a failed run (1).
  Result r = Shelver({"/A:"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("Try 'kxp-shelver --help'"));
  // The fixture maps only drive A:.
  r = Shelver({"/CATALOG", "/B:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("drive B: is not mapped (KXP_DRIVE_B)"));
  std::filesystem::remove(root_ / "disk/.volume-label");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("the medium in drive A: has no volume label"));
  // The label is put back so that the next run gets past it and fails on the DTA file alone.
  tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
  // A cut DTA file is not rewritten.
  tu::WriteFile(root_ / "db/ARCHIVE.DTA", "partial");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), "partial");
  // Neither file of the pair is put in place when the other's old contents cannot be taken over.
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.SUM"));
}

// A directory of the medium that cannot be read leaves the catalog as it
// was: catalogued without it, its files would seem gone.
TEST_F(KxpShelverRun, AMediumThatCannotBeReadWholeIsNotCatalogued) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  // A good catalogue first, so that there is something the failed run could spoil.
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  const std::string dta = tu::ReadFile(root_ / "db/ARCHIVE.DTA");
  std::filesystem::create_directory(root_ / "disk/SUB");
  tu::WriteFile(root_ / "disk/SUB/MORE.TXT", "more");
  // Set only now, after the directory and its file are made, so that it is the run that meets the
  // fault.
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:SUB"));
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("cannot read " + (root_ / "disk/SUB") + ": Input/output error"));
  // The wording for a medium that is the whole drive; an image of a library gets "not catalogued"
  // instead, as the next test shows.
  EXPECT_THAT(r.err, HasSubstr("could not be read whole; nothing written"));
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), dta);
}

// The run's logic on media in memory: a library's sound images are
// catalogued in one replacement, each under its label; what its policy
// refuses, and an image that does not read whole, is named, and the run
// fails; nothing of the refused is written.
TEST_F(KxpShelverRun, ALibraryOfFakes) {
  diskette::FakeDrives drives;
  diskette::FakeDiskette one, four;
  one.label = "DISK01";
  four.label = "Disk04";
  diskette::MediumFile f;
  f.path = "A.TXT";
  f.dos_dir = "\\";
  f.dir_name = "\\";
  f.file_name = "A       .TXT";
  f.size = 3;
  one.listing.files = {f};
  // The same file under another name; its directory and size carry over.
  f.path = f.file_name = "B.TXT";
  four.listing.files = {f};
  // 10 bytes used and 90 free, which the summary must add up to a total of 100.
  one.space = diskette::MediumSpace{10, 90};
  // Only a.img and e.img have a medium behind them. The library below also lists d.img, which
  // therefore fails when it is opened and stands for the damaged image.
  drives.images = {{"/lib/a.img", &one}, {"/lib/e.img", &four}};
  // Six images: b and c carry one label in different case and are both refused, x has no label but
  // a reason, and a, d and e remain to be opened.
  drives.libraries.emplace(
      'A', diskette::ImageLibrary("/lib",
                                  {{"/lib/a.img", "a.img", "DISK01", {}},
                                   {"/lib/b.img", "b.img", "disk02", {}},
                                   {"/lib/c.img", "c.img", "DISK02", {}},
                                   {"/lib/d.img", "d.img", "DISK03", {}},
                                   {"/lib/e.img", "e.img", "Disk04", {}},
                                   {"/lib/x.img", "x.img", std::nullopt, "not a FAT image: t"}}));
  // Left empty, as /CATALOG means nothing is asked.
  std::istringstream in;
  std::ostringstream out, err;
  const int code =
      kxpshelver::Run({"/CATALOG", "/A:", "/FARCHIVE"}, {root_ / "db", &drives}, in, out, err);
  EXPECT_EQ(code, kExitError);
  EXPECT_THAT(err.str(), HasSubstr("images with one label disk02: /lib/b.img (disk02), /lib/c.img "
                                   "(DISK02); none of them catalogued\n"));
  EXPECT_THAT(err.str(),
              HasSubstr("kxp-shelver: /lib/x.img: not a FAT image: t; not catalogued\n"));
  EXPECT_THAT(err.str(), HasSubstr("cannot read /lib/d.img: damaged (fake)\n"));
  EXPECT_THAT(err.str(), HasSubstr("the medium in /lib/d.img could not be read whole; not "
                                   "catalogued\n"));
  // Each image keeps its label as spelled, "Disk04" included, and nothing of b, c, d or x appears.
  EXPECT_THAT(Names(Dta()), ElementsAre("A       .TXT@DISK01", "B.TXT@Disk04"));
  const std::vector<SumRecord> sums = Sum();
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].UsedBytes, 10);
  EXPECT_EQ(sums[0].TotalBytes, 100);
  // The images opened are a, d and e; those refused from the library's listing are not opened at
  // all.
  EXPECT_EQ(drives.opened, 3);
}

// ---- The index of full names -----------------------------------------------------------

struct IndexRow {
  std::string key;  // DirName|FileName
  std::string path;
  uint64_t size;
  int64_t mtime;
};

// The current rows of `label` (those whose stamp is its SumRecord's).
std::vector<IndexRow> CurrentRows(const std::string& index, const std::string& label,
                                  int32_t sum_stamp) {
  // Looks up the label's stamp first and reads its rows only if it equals `sum_stamp`; outdated
  // rows thus come back as an empty list, the same as no rows.
  std::vector<IndexRow> rows;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index, &warning);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the early return below keeps the null reader from being used.
  EXPECT_TRUE(reader) << warning;
  if (!reader) return rows;
  bool current = false;
  reader->ForEachMedium(
      [&](const catalog_index::IndexedMedium& m) {
        if (m.label == label) current = m.catalog_stamp == sum_stamp;
      },
      &warning);
  if (!current) return rows;
  reader->ForEachRow(
      label, 0,
      [&](const catalog_index::FileRow& f) {
        rows.push_back({f.dir_name + "|" + f.file_name, f.path, f.size, f.mtime});
        return true;
      },
      &warning);
  return rows;
}

TEST_F(KxpShelverRun, KeepsTheFullNamesInTheIndex) {
  // Long names, spaces and a nested directory: things the fixed-width records cannot hold and the
  // index must.
  std::filesystem::create_directories(root_ / "disk/Tax returns/2023");
  // Size and time are fixed so that the row can be compared exactly further down.
  tu::WriteFileAt(root_ / "disk/Tax returns/2023/return.pdf", std::string(70000, 'r'), 1700000000);
  tu::WriteFile(root_ / "disk/letter to bob.txt", "dear bob");
  // These two names differ in a single accented letter and must still come back as two rows, each
  // with its own bytes.
  tu::WriteFile(root_ / "disk/caf\xc3\xa9.txt", "1");
  tu::WriteFile(root_ / "disk/caf\xc3\xa8.txt", "22");
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string index = root_ / "db/ARCHIVE.KXI";
  std::vector<SumRecord> sums = Sum();
  ASSERT_EQ(sums.size(), 1u);
  // Passing the stamp of the SUM file just written proves that catalogue and index agree on it.
  std::vector<IndexRow> rows = CurrentRows(index, "DISK01", sums[0].CatalogStamp);
  std::vector<std::string> paths;
  for (const IndexRow& row : rows) paths.push_back(row.path);
  // The order counts too: the root's files come before those of the subdirectory.
  EXPECT_THAT(paths, ElementsAre("KEEP.TXT", "NEW.TXT", "caf\xc3\xa8.txt", "caf\xc3\xa9.txt",
                                 "letter to bob.txt", "Tax returns/2023/return.pdf"));
  // One row per record, in the records' terms.
  std::vector<DtaRecord> dta = Dta();
  ASSERT_EQ(dta.size(), rows.size());
  ASSERT_EQ(rows.size(), 6u);
  // The record knows "Tax returns/2023" only as "~2023", and "return.pdf" padded to eight
  // characters before the dot; the row's path is what keeps the full name.
  EXPECT_EQ(rows[5].key, "~2023|RETURN  .PDF");
  EXPECT_EQ(rows[5].size, 70000u);
  EXPECT_EQ(rows[5].mtime, 1700000000);
  // Again without the letter: the medium's rows are replaced.
  std::filesystem::remove(root_ / "disk/letter to bob.txt");
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  // Read again because the second run wrote a new summary; with the old stamp the new rows could
  // look outdated.
  sums = Sum();
  rows = CurrentRows(index, "DISK01", sums[0].CatalogStamp);
  // Six rows less the letter.
  EXPECT_EQ(rows.size(), 5u);
  for (const IndexRow& row : rows) EXPECT_NE(row.path, "letter to bob.txt");
}

// An index that cannot be written costs a warning, not the catalogue.
// A damaged index is kept aside, said once, and a new one holds the medium.
TEST_F(KxpShelverRun, ADamagedIndexIsKeptAsideAndANewOneBegun) {
  // Empty files make a database that exists and holds no records yet.
  tu::WriteFile(root_ / "db/ARCHIVE.DTA", "");
  tu::WriteFile(root_ / "db/ARCHIVE.SUM", "");
  // Not a SQLite database, so the index cannot be opened as one.
  tu::WriteFile(root_ / "db/ARCHIVE.KXI", std::string(4096, '\x5a'));
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  // The catalogue itself succeeded, so the damage does not show in the exit code.
  EXPECT_EQ(r.code, kExitOk);
  const std::string index = root_ / "db/ARCHIVE.KXI";
  EXPECT_THAT(r.err,
              HasSubstr("kxp-shelver: warning: index " + index +
                        ": damaged (file is not a database); kept as " + index + ".damaged-"));
  // Once, though both the mark before the renames and the rows after met it.
  EXPECT_EQ(r.err.find("warning:"), r.err.rfind("warning:")) << r.err;
  EXPECT_EQ(Dta().size(), 2u);
  // The 8 is the length of "kept as ". The path runs up to the next comma, so the temporary
  // directory's name must not contain one.
  const size_t at = r.err.find("kept as ") + 8;
  // The damaged bytes are moved aside unchanged, not lost.
  EXPECT_EQ(tu::ReadFile(r.err.substr(at, r.err.find(',', at) - at)), std::string(4096, '\x5a'));
  std::string warning;
  EXPECT_TRUE(catalog_index::IndexReader::Open(index, &warning)) << warning;
}

// An index that another program holds locked for its writing past the
// wait: said, exit 1, and nothing written, neither the catalog nor rows.
TEST_F(KxpShelverRun, AnIndexLockedPastTheWaitStopsTheRunBeforeItsRenames) {
  // Builds the catalogue and the index that the locked run must leave alone.
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  const std::string index = root_ / "db/ARCHIVE.KXI";
  // A third file beside NEW.TXT, which needs a host file system that tells case apart. It gives
  // the last run something new to catalogue.
  tu::WriteFile(root_ / "disk/new.txt", "new");
  const std::string dta = tu::ReadFile(root_ / "db/ARCHIVE.DTA");
  const std::string sum = tu::ReadFile(root_ / "db/ARCHIVE.SUM");
  // Without this the run would wait for the lock before giving up.
  tu::ScopedEnv no_wait("KXP_INDEX_WAIT_MS", "0");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  // Takes SQLite's exclusive lock at once and holds it until the rollback, all through the run
  // below.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  // Released before the checks, because CurrentRows has to open the same index.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.code, kExitError);
  // Unlike a damaged index, a locked one stops the run, and its message is an error rather than a
  // warning.
  EXPECT_THAT(r.err,
              HasSubstr("kxp-shelver: index " + index + ": database is locked; nothing written\n"));
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.SUM"), sum);
  const std::vector<IndexRow> rows = CurrentRows(index, "DISK01", Sum()[0].CatalogStamp);
  // The first run's rows still carry the stamp of the untouched SUM file; had either side moved
  // on, the list would be empty.
  EXPECT_EQ(rows.size(), Dta().size());
  // Let go, the next run catalogues the medium.
  EXPECT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  // The two files of the first run and new.txt: three records.
  EXPECT_EQ(Dta().size(), rows.size() + 1);
}

}  // namespace
}  // namespace kxp::kxpshelver
