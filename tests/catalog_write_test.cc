// What the programs that rewrite a catalog keep of it, run as built: the
// stored comment of a medium kxp-shelver catalogues again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/records_testing.h"
#include "platform/hostfs_faults.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;
using ::testing::HasSubstr;

// A SUM file that cannot be opened or read when kxp-shelver looks for the
// medium's comment: the comment would be lost, so nothing is written.
TEST(CatalogWrite, ShelverKeepsTheCatalogWhenTheCommentCannotBeRead) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "built without the fault seam";
  tu::TempDir root;
  for (const char* d : {"db", "disk"}) std::filesystem::create_directory(root / d);
  tu::WriteFile(root / "disk/.volume-label", "DISK01\n");
  tu::WriteFile(root / "disk/NEW.TXT", "new");
  const std::string dta = tu::ImageBytes(tu::Dta("OLD     .TXT", "DISK01"));
  const std::string sum = tu::ImageBytes(tu::Sum("DISK01", "Letters of 1993"));
  struct Case {
    const char *faults, *says;
  } cases[] = {
      {"open:ARCHIVE.SUM:1", "cannot open "},
      {"read:ARCHIVE.SUM:1", "cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    tu::WriteFile(root / "db/ARCHIVE.DTA", dta);
    tu::WriteFile(root / "db/ARCHIVE.SUM", sum);
    tu::RunResult r = tu::Run(
        {tu::BinPath("kxp-shelver"), "/CATALOG", "/A:", "/FARCHIVE"},
        tu::ProgramOptions(root.path(), {{"KXP_DRIVE_A", root / "disk"},
                                         {"SHLBASE", root / "db"},
                                         {"KXP_FAULTS", c.faults}}));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says + root / "db/ARCHIVE.SUM: Input/output error"));
    EXPECT_EQ(tu::ReadFile(root / "db/ARCHIVE.DTA"), dta);
    EXPECT_EQ(tu::ReadFile(root / "db/ARCHIVE.SUM"), sum);
    EXPECT_FALSE(tu::Exists(root / "db/ARCHIVE.$DT"));
    EXPECT_FALSE(tu::Exists(root / "db/ARCHIVE.$SU"));
  }
}

}  // namespace
}  // namespace kxp
