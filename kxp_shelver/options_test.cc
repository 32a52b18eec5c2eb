/*
 * Feeds ParseArgs a command line with mixed case and foreign words, a minimal one, a set of bad
 * ones and a lone help option, and checks the Options or the refusal that comes back.
 */
#include "kxp_shelver/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxp::kxpshelver {
namespace {

using ::testing::ElementsAre;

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

  // In turn: nothing at all, no database, no drive, a name of 11 characters, a name with a dot,
  // and a drive that is no letter and so counts as missing.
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

}  // namespace
}  // namespace kxp::kxpshelver
