// KXE end to end with kxp-shelver as its cataloguer (SHELVER.EXE beside
// it, no control file): a directory stands for a labelled diskette,
// kxp-shelver catalogues it, KXE deletes a chosen file and has it
// catalogued again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class KxeWithKxpShelver : public ::testing::Test {
 protected:
  KxeWithKxpShelver() {
    for (const char* d : {"db", "work", "disk"}) std::filesystem::create_directory(root_ / d);
    tu::WriteFile(root_ / "disk/.volume-label", "DISK01\n");
    for (const char* f : {"GONE.TXT", "KEEP.TXT", "README.TXT"})
      tu::WriteFile(root_ / ("disk/" + std::string(f)), f);
  }
  tu::RunOptions Options(const std::string& input) {
    tu::RunOptions o;
    o.cwd = root_ / "work";
    o.stdin_text = input;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"KXP_DRIVE_A", root_ / "disk"}, {"SHLBASE", root_ / "db"}};
    o.unset_env = {"SHELVER", "SHLPARM", "KXP_FAULTS", "TERM"};
    return o;
  }
  std::vector<std::string> Catalog() {
    std::vector<std::string> names;
    for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
      names.push_back(r.FileName.str() + "@" + r.VolumeLabel.str());
    return names;
  }
  tu::TempDir root_;
};

TEST_F(KxeWithKxpShelver, DeletedFilesLeaveTheCatalog) {
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, Options(""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_THAT(Catalog(),
              ElementsAre("GONE    .TXT@DISK01", "KEEP    .TXT@DISK01", "README  .TXT@DISK01"));

  // GONE.TXT chosen, the others not; Enter at the mount prompt.
  r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options("YNN\n\n"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/GONE.TXT"));
  EXPECT_TRUE(tu::Exists(root_ / "disk/KEEP.TXT"));
  EXPECT_THAT(r.out + r.err, HasSubstr("kxp-shelver: catalogued 2 files of DISK01"));
  EXPECT_THAT(Catalog(), ElementsAre("KEEP    .TXT@DISK01", "README  .TXT@DISK01"));
  EXPECT_EQ(tu::DecodeAllSum(tu::ReadFile(root_ / "db/ARCHIVE.SUM")).size(), 1u);
}

// The chosen entry's own file goes: a namesake in the root, a case twin
// and a second long name that shortens alike stay, as the catalog says.
TEST_F(KxeWithKxpShelver, OnlyTheChosenFileOfNamesakesAndTwins) {
  std::filesystem::create_directory(root_ / "disk/SUB");
  tu::WriteFile(root_ / "disk/OLD1.BAK", "declined");
  tu::WriteFile(root_ / "disk/SUB/OLD1.BAK", "chosen");
  tu::WriteFile(root_ / "disk/report.bak", "chosen");
  tu::WriteFile(root_ / "disk/REPORT.BAK", "declined, longer");
  tu::WriteFile(root_ / "disk/long name file.bak", "chosen");
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, Options(""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Offered in catalog order: LONGNA~1.BAK, OLD1.BAK in \ then in \SUB,
  // REPORT.BAK (6 bytes) and REPORT.BAK (16 bytes).
  std::vector<std::string> offered;
  for (const DtaRecord& r : tu::DecodeAllDta(tu::ReadFile(root_ / "db/ARCHIVE.DTA")))
    if (r.FileName.str().find(".BAK") != std::string::npos)
      offered.push_back(r.DirName.str() + " " + r.FileName.str() + " " +
                        std::to_string(r.FileSize));
  std::string keys;
  for (const std::string& o : offered) keys += o.ends_with(" 6") ? "Y\n" : "N\n";
  ASSERT_THAT(offered,
              UnorderedElementsAre("\\ LONGNA~1.BAK 6", "\\ OLD1    .BAK 8", "\\ REPORT  .BAK 16",
                                   "\\ REPORT  .BAK 6", "\\SUB OLD1    .BAK 6"));
  r = tu::Run({tu::BinPath("kxe"), "*.BAK", "/DRIVE=A"}, Options(keys + "\n"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The transcript tells the namesakes apart.
  EXPECT_THAT(r.out, HasSubstr("in \\SUB"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/SUB/OLD1.BAK"));
  EXPECT_TRUE(tu::Exists(root_ / "disk/OLD1.BAK"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/report.bak"));
  EXPECT_TRUE(tu::Exists(root_ / "disk/REPORT.BAK"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/long name file.bak"));
  EXPECT_THAT(Catalog(),
              ElementsAre("GONE    .TXT@DISK01", "KEEP    .TXT@DISK01", "OLD1    .BAK@DISK01",
                          "README  .TXT@DISK01", "REPORT  .BAK@DISK01"));
}

// kxp-shelver cannot renew the catalog (another program holds the
// database): KXE says so, keeps its plan and ends with 1; the restart runs
// kxp-shelver for that diskette again, and the catalog follows.
TEST_F(KxeWithKxpShelver, AFailedRecatalogueIsReportedAndRedone) {
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"}, Options(""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  tu::Session kxe({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options("YNN"));
  ASSERT_TRUE(kxe.WaitFor("Mount DISK01")) << kxe.out();
  // The database taken by another program before SHELVER runs.
  tu::WriteFile(root_ / "holder.sh",
                "#!/bin/sh\nexec flock -x \"$1\" sh -c "
                "'echo held > \"$2\"; while [ ! -e \"$3\" ]; do sleep 0.05; done' sh \"$@\"\n");
  tu::Session holder(
      {"/bin/sh", root_ / "holder.sh", root_ / "db/ARCHIVE.DTA", root_ / "held", root_ / "release"},
      Options(""));
  for (int i = 0; i < 500 && !tu::Exists(root_ / "held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(tu::Exists(root_ / "held"));
  kxe.Type("\n");
  r = kxe.Finish();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ERR : Catalog of DISK01 not renewed: SHELVER exit status 1"));
  EXPECT_THAT(r.out, HasSubstr("WARNING, KXE$$$$$.FIL is left on disk"));
  EXPECT_FALSE(tu::Exists(root_ / "disk/GONE.TXT"));
  EXPECT_TRUE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));
  tu::WriteFile(root_ / "release", "");
  (void)holder.Finish();

  r = tu::Run({tu::BinPath("kxe"), "*.*", "/DRIVE=A"}, Options("\n"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Restart at FIRST volume"));
  EXPECT_THAT(r.out, HasSubstr("Delete : GONE.TXT     OK    deleted before the restart"));
  EXPECT_THAT(Catalog(), ElementsAre("KEEP    .TXT@DISK01", "README  .TXT@DISK01"));
  EXPECT_FALSE(tu::Exists(root_ / "work/KXE$$$$$.FIL"));
}

}  // namespace
}  // namespace kxp
