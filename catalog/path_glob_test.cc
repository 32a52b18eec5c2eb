/*
 * Runs PathGlobMatch over a table of patterns and paths, then GlobLiteral over patterns with
 * stars, sets and an escape.
 */
#include "catalog/path_glob.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp::find {
namespace {

TEST(PathGlob, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*", "a/b/c.txt", true},
      {"*tax*/2023/*", "Documents/Tax returns/2023/return.pdf", true},
      {"*/2023", "Documents/Tax returns/2023/return.pdf", false},
      {"documents/*.PDF", "Documents/Tax returns/2023/return.pdf", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},  // '?' takes '/' too
      {"a?c", "ac", false},
      {"caf?", "caf\xc3\xa9", true},  // one character, two bytes
      {"caf??", "caf\xc3\xa9", false},
      {"x?y", "x\xffy", true},  // a byte that is no UTF-8 is one character
      {"[abc]x", "bx", true},
      {"[!abc]x", "bx", false},
      {"[^abc]x", "dx", true},
      {"[a-c]x", "Cx", true},  // ranges ignore case like the rest
      {"[]]", "]", true},
      {"[x", "[x", true},  // no closing ']': a plain '['
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"*.tar.gz", "backup/home.tar.gz", true},
      {"**a", "bbba", true},
      {"*a*b*c*", "xxaxxbxxc", true},
      {"*a*b*c*", "xxaxxcxxb", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what names the row that failed.
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.path);
    EXPECT_EQ(PathGlobMatch(c.pattern, c.path), c.match);
  }
}

TEST(PathGlob, LiteralIsTheLongestFixedRun) {
  // "/2023/" has six characters and beats "tax" with three.
  EXPECT_EQ(GlobLiteral("*Tax*/2023/*"), "/2023/");
  // The set ends the run even though both its members are the same letter, so the "r" is not part
  // of the result.
  EXPECT_EQ(GlobLiteral("*[Rr]eturns*"), "eturns");
  // An escaped star is a fixed character: the run goes on through it, without the backslash.
  EXPECT_EQ(GlobLiteral("a\\*bc*"), "a*bc");
  EXPECT_EQ(GlobLiteral("*?*"), "");
}

}  // namespace
}  // namespace kxp::find
