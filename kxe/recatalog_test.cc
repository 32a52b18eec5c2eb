#include "kxe/recatalog.h"

#include <gtest/gtest.h>

namespace kxp::kxe {
namespace {

TEST(Recatalog, AutomaticSwitchesAddedOnce) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", " /CATALOG /NW /NP"},
      {"/catalog", "/catalog /NW /NP"},
      {"/NW", "/NW /CATALOG /NP"},
      {"/X /NPX /CATALOGUE", "/X /NPX /CATALOGUE /NW"},
  };
  for (const auto& c : cases) {
    Text p(c.in);
    AddAutomaticSwitches(p);
    EXPECT_EQ(p, c.out) << c.in;
    AddAutomaticSwitches(p);
    EXPECT_EQ(p, c.out) << "second call on " << c.in;
  }
}

TEST(Recatalog, SwitchesCutAt127) {
  Text p(std::string(120, 'X'));
  AddAutomaticSwitches(p);
  EXPECT_EQ(p.length(), 127);
  EXPECT_EQ(p.view().substr(120), " /CATAL");
}

TEST(Recatalog, CommandLine) {
  Text params;
  AddAutomaticSwitches(params);
  EXPECT_EQ(ShelverCommandLine("C:\\DB\\SHELVER.EXE", params, "", "A:\\", "ARCHIVE"),
            "C:\\DB\\SHELVER.EXE  /CATALOG /NW /NP  /A: /FARCHIVE");
  EXPECT_EQ(ShelverCommandLine("S.EXE", "/NW", "/Q /R", "B:\\", "X"), "S.EXE /NW /Q /R /B: /FX");
}

TEST(Recatalog, SwapPath) {
  EXPECT_EQ(ShelverSwapPath(""), "KXE$$$$$.SWP");
  EXPECT_EQ(ShelverSwapPath("D:\\SWAP\\"), "D:\\SWAP\\KXE$$$$$.SWP");
}

}  // namespace
}  // namespace kxp::kxe
