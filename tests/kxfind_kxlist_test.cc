// kxfind and kxlist open a catalog through the same code (catalog/companion_files.h): a DTA
// file that ends in a partial record gets the same message from both.
#include <gtest/gtest.h>

#include <string>

#include "catalog/records_testing.h"
#include "kxfind/kxfind.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;

TEST(KxfindAndKxlist, PartialRecordGivesKxlistsErrorAndNoHits) {
  tu::TempDir dir;
  tu::WriteFile(dir / "P.DTA", tu::ImageBytes(tu::Dta("ONE     .TXT", "D")) + "xyz");
  tu::WriteFile(dir / "P.SUM", "");
  const tu::RunOptions options = tu::ProgramOptions(dir.path());
  const tu::RunResult list = tu::Run({tu::BinPath("kxlist"), dir / "P"}, options);
  const tu::RunResult o = tu::Run({tu::BinPath("kxfind"), dir / "P", "*.*"}, options);
  EXPECT_EQ(o.exit_code, kxfind::kExitTrouble);
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(list.err.rfind("kxlist", 0), 0u) << list.err;
  EXPECT_EQ(o.err, "kxfind" + list.err.substr(std::string("kxlist").size()));
  EXPECT_NE(o.err.find("ends in a partial record after 1 whole records of 101 bytes"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace kxp
