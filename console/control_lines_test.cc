/*
 * Checks SplitControlLine: the dropped prefix, upper-casing, skipped lines and the cut of long
 * words.
 */
#include "console/control_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(ControlLines, SplitControlLine) {
  auto line = SplitControlLine(CtlReader::kKxe, "kxe  ExcludeFile  mybase   *.bak  w5 w6");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->words[0], "EXCLUDEFILE");
  EXPECT_EQ(line->words[1], "MYBASE");
  EXPECT_EQ(line->words[2], "*.BAK");
  EXPECT_EQ(line->words[3], "W5");
  EXPECT_TRUE(line->words[4].empty());  // the sixth word is never taken
  // The same line is refused here because its prefix names the other reader.
  EXPECT_FALSE(SplitControlLine(CtlReader::kKxt, "kxe ExcludeFile mybase *.bak"));
  EXPECT_FALSE(SplitControlLine(CtlReader::kKxt, ""));
  EXPECT_FALSE(SplitControlLine(CtlReader::kKxt, ";x"));
  // 200 characters go in and 127 come out; a line without any prefix belongs to either reader.
  auto long_word = SplitControlLine(CtlReader::kKxt, "K " + std::string(200, 'v'));
  ASSERT_TRUE(long_word);
  EXPECT_EQ(long_word->words[1], std::string(127, 'V'));
}

}  // namespace
}  // namespace kxp
