#include "catalog/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

using kxp::testing::TempDir;

TEST(Text, CutsAt255AndComparesBytewise) {
  Text t(std::string(300, 'x'));
  EXPECT_EQ(t.length(), 255);
  EXPECT_LT(Text("ABC"), Text("ABCD"));
  EXPECT_LT(Text("A"), Text("\x80"));  // unsigned bytes
}

TEST(Text, UpperCaseTouchesOnlyAsciiLetters) {
  Text t("abz AZ 09 \x82{");
  UpperCase(t);
  EXPECT_EQ(t, "ABZ AZ 09 \x82{");
}

TEST(Text, ExtractWordAndWordPosition) {
  struct Case {
    int n;
    const char* text;
    const char* word;
    int pos;
  } cases[] = {
      {2, "  KXT   BASEOPTIONS  X", "BASEOPTIONS", 9},
      {1, "  KXT   BASEOPTIONS  X", "KXT", 3},
      {3, "  KXT   BASEOPTIONS  X", "X", 22},  // last word runs to the end
      {4, "  KXT   BASEOPTIONS  X", "", 0},
      {1, "   AB", "AB", 4},
      {0, "A B", "", 0},
      {1, "", "", 0},
      {1, "     ", "", 0},
      {2, "A\tB C", "C", 5},  // a tab is an ordinary character
      {1, "A\tB C", "A\tB", 1},
      {2, "ONE ", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(ExtractWord(static_cast<uint8_t>(c.n), c.text), c.word);
    EXPECT_EQ(WordPosition(static_cast<uint8_t>(c.n), c.text), c.pos);
  }
}

TEST(Text, ExtractWordOfAFull255Text) {
  std::string s(254, 'A');
  s = " " + s;  // one word filling the text to position 255
  EXPECT_EQ(ExtractWord(1, Text(s)).length(), 254);
  EXPECT_EQ(WordPosition(1, Text(s)), 2);
}

TEST(Text, ReplaceChar) {
  struct Case {
    const char* text;
    int start;
    int count;
    const char* result;
  } cases[] = {
      {"A_B_C", 1, 1, "A B_C"},   {"A_B_C", 1, 255, "A B C"}, {"A_B_C", 0, 1, "A B_C"},
      {"A_B_C", 3, 255, "A_B C"}, {"A_B_C", 5, 255, "A_B_C"}, {"A_B_C", 6, 255, "A_B_C"},
      {"A_B_C", 1, 0, "A_B_C"},   {"", 0, 255, ""},           {"___", 2, 1, "_ _"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " start=" + std::to_string(c.start));
    Text t(c.text);
    ReplaceChar(t, '_', ' ', static_cast<uint8_t>(c.start), static_cast<uint8_t>(c.count));
    EXPECT_EQ(t, c.result);
  }
}

TEST(Text, CopyText) {
  struct Case {
    int index;
    int count;
    const char* result;
  } cases[] = {
      {0, 2, "AB"}, {4, 10, "DE"}, {6, 1, ""},  {1, 5, "ABCDE"},          {-5, 2, "AB"},
      {2, 0, ""},   {2, -1, ""},   {5, 1, "E"}, {-32768, 32767, "ABCDE"}, {32767, 32767, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index=" + std::to_string(c.index) + " count=" + std::to_string(c.count));
    EXPECT_EQ(CopyText("ABCDE", static_cast<int16_t>(c.index), static_cast<int16_t>(c.count)),
              c.result);
  }
  EXPECT_EQ(CopyText("", 1, 1), "");
}

TEST(Text, DeleteText) {
  struct Case {
    int index;
    int count;
    const char* result;
  } cases[] = {
      {0, 3, "CDE"},    {2, 2, "ADE"},    {6, 1, "ABCDE"},         {5, 1, "ABCD"},
      {4, 100, "ABC"},  {-3, 2, "ABCDE"}, {-3, 5, "BCDE"},         {1, 0, "ABCDE"},
      {2, -1, "ABCDE"}, {1, 5, ""},       {32767, 32767, "ABCDE"}, {-32768, 32767, "ABCDE"},
      {1, 32767, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index=" + std::to_string(c.index) + " count=" + std::to_string(c.count));
    Text t("ABCDE");
    DeleteText(t, static_cast<int16_t>(c.index), static_cast<int16_t>(c.count));
    EXPECT_EQ(t, c.result);
  }
}

TEST(Text, FindText) {
  struct Case {
    const char* pattern;
    const char* text;
    int pos;
  } cases[] = {
      {"", "X", 1}, {"", "", 0},       {"CD", "ABCD", 3}, {"cd", "ABCD", 0},   {"ABCDE", "ABCD", 0},
      {"X", "", 0}, {"AB", "ABAB", 1}, {"BA", "ABAB", 2}, {"ABCD", "ABCD", 1}, {"\x82", "A\x82", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(FindText(c.pattern, c.text), c.pos);
  }
  std::string long_text(254, 'A');
  EXPECT_EQ(FindText("B", Text(long_text + "B")), 255);
}

TEST(Text, NormalizeDir) {
  struct Case {
    const char* dir;
    const char* result;
  } cases[] = {
      {"C:\\DATA\\", "C:\\DATA"}, {"C:\\", "C:\\"}, {"\\", "\\"},
      {"C:\\DATA", "C:\\DATA"},   {"", ""},         {"C:", "C:"},
      {"DATA\\", "DATA"},         {"\\\\", "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDir(c.dir), c.result) << c.dir;
  // Only the first 79 characters are used.
  std::string long_dir(78, 'D');
  EXPECT_EQ(NormalizeDir(Text(long_dir + "\\XYZ")), long_dir);  // cut, then the '\' goes
  EXPECT_EQ(NormalizeDir(Text(std::string(100, 'D'))).length(), 79);
  // A path setting keeps every character.
  EXPECT_EQ(NormalizedDir(std::string(300, 'D') + "\\"), std::string(300, 'D'));
  EXPECT_EQ(NormalizedDir("C:\\"), "C:\\");
  EXPECT_EQ(NormalizedDir("\\"), "\\");
  EXPECT_EQ(NormalizedDir("C:"), "C:");
}

TEST(Text, ReplaceAll) {
  struct Case {
    std::string text, pattern, replacement, result;
  } cases[] = {
      {std::string("LAB\0\0EL\0", 8), std::string(1, '\0'), " ", "LAB  EL "},
      {"abcABC", "b", "x", "axcAxC"},  // letters without regard to case
      {"ABC", "", "X", "ABC"},
      {"AABB", "AB", "", ""},  // the search starts again at the beginning
      {"ABB", "AB", "A", "A"},
      {"XYZ", "Q", "R", "XYZ"},
      {"AXA", "x", "yy", "AyyA"},
      {"AB", "a", "aa", "aaB"},  // a replacement holding the pattern: no endless loop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceAll(Text(c.text), Text(c.pattern), Text(c.replacement)), c.result);
  }
}

TEST(Text, ReplaceAllCutsAt255) {
  std::string s(250, 'A');
  Text r = ReplaceAll(Text(s + "XB"), "X", "1234567890");
  ASSERT_EQ(r.length(), 255);
  EXPECT_EQ(r.view().substr(250), "12345");
}

TEST(Text, ForceExtension) {
  struct Case {
    const char* name;
    const char* result;
  } cases[] = {
      {"C:\\DATA\\BASE", "C:\\DATA\\BASE.DTA"},
      {"C:\\DATA\\BASE.DTA", "C:\\DATA\\BASE.DTA"},
      {"C:\\DATA\\BASE.SUM", "C:\\DATA\\BASE.DTA"},
      {"C:\\V1.0\\BASE", "C:\\V1.0\\BASE.DTA"},
      {"/home/me/v1.0/base", "/home/me/v1.0/base.DTA"},
      {"B.", "B.DTA"},
      {"B.X.Y", "B.X.DTA"},
      {"base.dta", "base.DTA"},
      {"", ".DTA"},
      {".", ".DTA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForceExtension(c.name, "DTA"), c.result) << c.name;
    EXPECT_EQ(WithExtension(c.name, "DTA"), c.result) << c.name;
  }
  const std::string long_name = std::string(300, 'N') + ".SUM";
  EXPECT_EQ(WithExtension(long_name, "DTA"), std::string(300, 'N') + ".DTA");
  EXPECT_EQ(ForceExtension("BASE.DTA", "$$$"), "BASE.$$$");
  EXPECT_EQ(ForceExtension(Text(std::string(253, 'N')), "DTA").length(), 255);
}

TEST(Text, FileInDir) {
  EXPECT_EQ(FileInDir("C:\\TEMP\\", "KXT$$$$$.TAP"), "C:\\TEMP\\KXT$$$$$.TAP");
  EXPECT_EQ(FileInDir("C:", "KXE$$$$$.SWP"), "C:KXE$$$$$.SWP");
  EXPECT_EQ(FileInDir("", "KXT$$$$$.DTA"), "KXT$$$$$.DTA");
  // Whole: a directory a Text could not hold keeps every character.
  EXPECT_EQ(FileInDir(std::string(300, 'D') + "\\", "KXT$$$$$.SUM"),
            std::string(300, 'D') + "\\KXT$$$$$.SUM");
}

TEST(Text, TrimReportTextCutsBlanksAndControlsAtBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {Case{"  A B  ", "A B"}, Case{"\t/NW\r\n", "/NW"},
                        Case{std::string_view("\0x\x7f", 3), "x"}, Case{"\x01\x20\x7f", ""},
                        Case{"", ""}, Case{"\x80\xff", "\x80\xff"}, Case{"a\tb", "a\tb"}}) {
    EXPECT_EQ(TrimReportText(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kxp
