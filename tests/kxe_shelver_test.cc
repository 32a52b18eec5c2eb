// KXE end to end with kxp-shelver as its cataloguer (SHELVER.EXE beside
// it, no control file): a directory stands for a labelled diskette,
// kxp-shelver catalogues it, KXE deletes a chosen file and has it
// catalogued again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

}  // namespace
}  // namespace kxp
