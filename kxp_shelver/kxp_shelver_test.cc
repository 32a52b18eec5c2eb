#include "kxp_shelver/kxp_shelver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/mask_match.h"
#include "catalog/records_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxpshelver {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(KxpShelverArgs, KxesCommandLine) {
  std::string error;
  // As KXE builds it: SHELVER and SHLPARM words, base options, the switches.
  std::optional<Options> o =
      ParseArgs({"/Q", "/catalog", "/NW", "/NP", "/X=1", "/a:", "/Farchive"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->catalog);
  EXPECT_EQ(o->drive, 'A');
  EXPECT_EQ(o->base_name, "ARCHIVE");
  EXPECT_THAT(o->ignored, ElementsAre("/Q", "/X=1"));
  o = ParseArgs({"/B:", "/FDISKS"}, &error);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->catalog);

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"/A:"},
                                             {"/FARCHIVE"},
                                             {"/A:", "/FTOOLONGNAME"},
                                             {"/A:", "/FA.B"},
                                             {"/1:", "/FA"}}) {
    EXPECT_FALSE(ParseArgs(bad, &error)) << ::testing::PrintToString(bad);
  }
  o = ParseArgs({"--help"}, &error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
}

std::vector<DtaRecord> Records(const MediumCatalog& m) {
  std::vector<DtaRecord> records(m.files.size());
  for (size_t i = 0; i < m.files.size(); ++i) DecodeDta(m.files[i].data(), records[i]);
  return records;
}

TEST(KxpShelverMedium, EveryFileInEveryDirectory) {
  tu::TempDir disk;
  std::filesystem::create_directories(disk / "DOS/UTIL");
  tu::WriteFile(disk / ".volume-label", "DISK01\n");
  tu::WriteFile(disk / "README.TXT", "hello");
  tu::WriteFile(disk / "My Letter.docx", "x");
  tu::WriteFile(disk / "DOS/COMMAND.COM", std::string(300, 'c'));
  tu::WriteFile(disk / "DOS/.volume-label", "not the label of a subdirectory");
  tu::WriteFile(disk / "DOS/UTIL/FORMAT.COM", "f");
  std::filesystem::create_symlink("README.TXT", disk / "LINK.TXT");
  ::chmod((disk / "DOS/COMMAND.COM").c_str(), 0444);
  ASSERT_EQ(tu::Run({"/usr/bin/touch", "-d", "1993-06-15 10:30:07", disk / "README.TXT"}).exit_code,
            0);

  MediumCatalog m = CatalogMedium(*diskette::DirectoryDiskette(disk.path()), "DISK01", 12345);
  std::vector<std::string> rows;
  for (const DtaRecord& r : Records(m)) {
    EXPECT_EQ(r.VolumeLabel, "DISK01");
    EXPECT_EQ(r.ArchiveName, "........");
    EXPECT_EQ(r.Description, std::string(43, ' '));
    rows.push_back(r.DirName.str() + "|" + r.FileName.str() + "|" + std::to_string(r.FileSize) +
                   "|" + std::to_string(r.Attribute));
  }
  EXPECT_THAT(rows,
              ElementsAre("\\|MYLETT~1.DOC|1|32", "\\|README  .TXT|5|32", "\\DOS|VOLUME~1|31|34",
                          "\\DOS|COMMAND .COM|300|33", "~UTIL|FORMAT  .COM|1|32"));
  ASSERT_EQ(m.files.size(), 5u);
  EXPECT_EQ(Records(m)[1].FileStamp, EncodeStamp(1993, 6, 15, 10, 30, 7));
  EXPECT_TRUE(m.errors.empty());
  EXPECT_EQ(m.summary.VolumeLabel, "DISK01");
  EXPECT_EQ(m.summary.CatalogStamp, 12345);
  EXPECT_GT(m.summary.UsedBytes, 0);
  EXPECT_EQ(int64_t{m.summary.TotalBytes},
            std::min<int64_t>(INT32_MAX, int64_t{m.summary.UsedBytes} + m.summary.FreeBytes));
}

// KXE upper-cases its masks and matches them case for case: a host name in
// lower case must still be one that '*.BAK' selects.
TEST(KxpShelverMedium, NamesAreUpperCaseForKxesMasks) {
  tu::TempDir disk;
  tu::WriteFile(disk / ".volume-label", "DISK01\n");
  tu::WriteFile(disk / "old.bak", "o");
  tu::WriteFile(disk / "Notes.Bak", "n");
  MediumCatalog m = CatalogMedium(*diskette::DirectoryDiskette(disk.path()), "DISK01", 0);
  std::vector<std::string> names;
  for (const DtaRecord& r : Records(m)) {
    std::string name = r.FileName.str();
    names.push_back(name);
    std::erase(name, ' ');
    EXPECT_TRUE(MaskMatch("*.BAK", name)) << name;
  }
  EXPECT_THAT(names, ElementsAre("NOTES   .BAK", "OLD     .BAK"));
}

// ---- Run -------------------------------------------------------------------------------

class KxpShelverRun : public ::testing::Test {
 protected:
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
  Result Shelver(const std::vector<std::string>& args, const std::string& answer = "") {
    std::istringstream in(answer);
    std::ostringstream out, err;
    int code = kxpshelver::Run(args, {root_ / "db"}, in, out, err);
    return {code, out.str(), err.str()};
  }
  std::vector<DtaRecord> Dta() { return tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")); }
  std::vector<SumRecord> Sum() { return tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM")); }
  static std::vector<std::string> Names(const std::vector<DtaRecord>& records) {
    std::vector<std::string> names;
    for (const DtaRecord& r : records)
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }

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
  tu::WriteFile(root_ / "db/ARCHIVE.DTA",
                tu::ImageBytes(tu::Dta("ZZZ     .TXT", "DISK02", {.size = 7})) +
                    tu::ImageBytes(tu::Dta("GONE    .TXT", "DISK01", {.size = 1})) +
                    tu::ImageBytes(tu::Dta("AAA     .TXT", "DISK02", {.size = 8})));
  tu::WriteFile(root_ / "db/ARCHIVE.SUM", tu::ImageBytes(other_sum) + tu::ImageBytes(old_sum));
  Result r = Shelver({"/CATALOG", "/NW", "/NP", "/A:", "/FARCHIVE"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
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
  EXPECT_EQ(Dta().size(), 4u);
  EXPECT_EQ(Sum().size(), 2u);
  EXPECT_THAT(r.out, HasSubstr("catalogued 2 files of DISK01\n"));
  std::filesystem::remove(root_ / "disk/NEW.TXT");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_THAT(r.out, HasSubstr("label DISK01: 1 file, into "));
  EXPECT_THAT(r.out, HasSubstr("catalogued 1 file of DISK01\n"));
}

TEST_F(KxpShelverRun, AsksFirstWithoutCatalog) {
  Result r = Shelver({"/A:", "/FARCHIVE"}, "n\n");
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_THAT(r.out, HasSubstr("KEEP    .TXT"));
  EXPECT_THAT(r.out, HasSubstr("nothing changed"));
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.DTA"));
  // "y": a database that did not exist is made.
  r = Shelver({"/A:", "/FARCHIVE"}, "y\n");
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_THAT(Names(Dta()), ElementsAre("KEEP    .TXT@DISK01", "NEW     .TXT@DISK01"));
  EXPECT_EQ(Sum().size(), 1u);
}

// The help names every medium a drive can hold.
TEST_F(KxpShelverRun, HelpNamesEveryKindOfMedium) {
  const Result r = Shelver({"--help"});
  EXPECT_EQ(r.code, kExitOk);
  for (const char* medium :
       {"a directory", "a FAT diskette image", "an ISO 9660 image", "library of images"})
    EXPECT_THAT(r.out, HasSubstr(medium));
}

TEST_F(KxpShelverRun, MediumAndDatabaseProblems) {
  Result r = Shelver({"/A:"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("Try 'kxp-shelver --help'"));
  r = Shelver({"/CATALOG", "/B:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("drive B: is not mapped (KXP_DRIVE_B)"));
  std::filesystem::remove(root_ / "disk/.volume-label");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("the medium in drive A: has no volume label"));
  tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
  // A cut DTA file is not rewritten.
  tu::WriteFile(root_ / "db/ARCHIVE.DTA", "partial");
  r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), "partial");
  EXPECT_FALSE(tu::Exists(root_ / "db/ARCHIVE.SUM"));
}

// A directory of the medium that cannot be read leaves the catalog as it
// was: catalogued without it, its files would seem gone.
TEST_F(KxpShelverRun, AMediumThatCannotBeReadWholeIsNotCatalogued) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  const std::string dta = tu::ReadFile(root_ / "db/ARCHIVE.DTA");
  std::filesystem::create_directory(root_ / "disk/SUB");
  tu::WriteFile(root_ / "disk/SUB/MORE.TXT", "more");
  hostfs::ScopedFaults faults(*hostfs::ParseFaultRules("open:SUB"));
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitError);
  EXPECT_THAT(r.err, HasSubstr("cannot read " + (root_ / "disk/SUB") + ": Input/output error"));
  EXPECT_THAT(r.err, HasSubstr("could not be read whole; nothing written"));
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.DTA"), dta);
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
  std::vector<IndexRow> rows;
  std::string warning;
  std::unique_ptr<catalog_index::IndexReader> reader =
      catalog_index::IndexReader::Open(index, &warning);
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
  std::filesystem::create_directories(root_ / "disk/Tax returns/2023");
  tu::WriteFileAt(root_ / "disk/Tax returns/2023/return.pdf", std::string(70000, 'r'), 1700000000);
  tu::WriteFile(root_ / "disk/letter to bob.txt", "dear bob");
  tu::WriteFile(root_ / "disk/caf\xc3\xa9.txt", "1");
  tu::WriteFile(root_ / "disk/caf\xc3\xa8.txt", "22");
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string index = root_ / "db/ARCHIVE.KXI";
  std::vector<SumRecord> sums = Sum();
  ASSERT_EQ(sums.size(), 1u);
  std::vector<IndexRow> rows = CurrentRows(index, "DISK01", sums[0].CatalogStamp);
  std::vector<std::string> paths;
  for (const IndexRow& row : rows) paths.push_back(row.path);
  EXPECT_THAT(paths, ElementsAre("KEEP.TXT", "NEW.TXT", "caf\xc3\xa8.txt", "caf\xc3\xa9.txt",
                                 "letter to bob.txt", "Tax returns/2023/return.pdf"));
  // One row per record, in the records' terms.
  std::vector<DtaRecord> dta = Dta();
  ASSERT_EQ(dta.size(), rows.size());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].key, "~2023|RETURN  .PDF");
  EXPECT_EQ(rows[5].size, 70000u);
  EXPECT_EQ(rows[5].mtime, 1700000000);
  // Again without the letter: the medium's rows are replaced.
  std::filesystem::remove(root_ / "disk/letter to bob.txt");
  ASSERT_EQ(Shelver({"/CATALOG", "/A:", "/FARCHIVE"}).code, kExitOk);
  sums = Sum();
  rows = CurrentRows(index, "DISK01", sums[0].CatalogStamp);
  EXPECT_EQ(rows.size(), 5u);
  for (const IndexRow& row : rows) EXPECT_NE(row.path, "letter to bob.txt");
}

// An index that cannot be written costs a warning, not the catalogue.
TEST_F(KxpShelverRun, ADamagedIndexIsAWarning) {
  tu::WriteFile(root_ / "db/ARCHIVE.DTA", "");
  tu::WriteFile(root_ / "db/ARCHIVE.SUM", "");
  tu::WriteFile(root_ / "db/ARCHIVE.KXI", std::string(4096, '\x5a'));
  Result r = Shelver({"/CATALOG", "/A:", "/FARCHIVE"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_THAT(r.err, HasSubstr("kxp-shelver: warning: index " + (root_ / "db/ARCHIVE.KXI") + ": "));
  // Once, though both the mark before the renames and the rows after met it.
  EXPECT_EQ(r.err.find("warning:"), r.err.rfind("warning:")) << r.err;
  EXPECT_EQ(Dta().size(), 2u);
  EXPECT_EQ(tu::ReadFile(root_ / "db/ARCHIVE.KXI"), std::string(4096, '\x5a'));
}

}  // namespace
}  // namespace kxp::kxpshelver
