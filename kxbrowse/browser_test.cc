/*
 * Pins the order in which SearchArgs lays out a typed search, then feeds one such list to
 * find::ParseSelection to check that catalogs, masks and paths come back in their places.
 */
#include "kxbrowse/browser.h"

#include <gtest/gtest.h>

#include "catalog/find_selection.h"

namespace kxp::browse {
namespace {

using Args = std::vector<std::string>;

TEST(SearchArgs, MasksPathsAndOptionsAsKxfindTakesThem) {
  EXPECT_EQ(SearchArgs("*.DOC", {"A.DTA"}), (Args{"A.DTA", "--", "*.DOC"}));
  // Outer blanks make no empty words, and "--" stays though no mask follows it.
  EXPECT_EQ(SearchArgs("  tax*/*.pdf  ", {"A.DTA", "B.DTA"}),
            (Args{"--path", "tax*/*.pdf", "A.DTA", "B.DTA", "--"}));
  // Options keep their typed order, while the mask between them moves behind "--".
  EXPECT_EQ(SearchArgs("--label DISK* *.TXT --min-size=10", {"A.DTA"}),
            (Args{"--label", "DISK*", "--min-size=10", "A.DTA", "--", "*.TXT"}));
  // A value of an option is never a mask, even one holding a '/'.
  EXPECT_EQ(SearchArgs("--path a/b --dir \\DOS", {"A.DTA"}),
            (Args{"--path", "a/b", "--dir", "\\DOS", "A.DTA", "--"}));
}

TEST(SearchArgs, TheSharedSelectionReadsThemBack) {
  find::Selection s;
  s.program = kProgram;
  find::ParseSelection(SearchArgs("--label DISK* tax*/*.pdf *.TXT", {"A.DTA"}), {}, {}, s);
  EXPECT_EQ(s.catalogs, Args{"A.DTA"});
  EXPECT_EQ(s.masks, Args{"*.TXT"});
  EXPECT_EQ(s.paths, Args{"tax*/*.pdf"});
  ASSERT_EQ(s.labels.size(), 1u);
}

}  // namespace
}  // namespace kxp::browse
