#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(ShownText, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string text;
    ShownAs as;
    std::string shown;
  } cases[] = {
      {"plain name.txt", ShownAs::kName, "plain name.txt"},
      {"new\nline", ShownAs::kName, "new\\nline"},
      {"red\x1b[31mX", ShownAs::kName, "red\\x1b[31mX"},
      {"title\x1b]0;owned\a", ShownAs::kName, "title\\x1b]0;owned\\a"},
      {std::string("nul\0.", 5), ShownAs::kName, "nul\\x00."},
      {"\b\t\v\f\r\x7f\x1f", ShownAs::kName, "\\b\\t\\v\\f\\r\\x7f\\x1f"},
      // A C1 control in UTF-8 (CSI) is one to a terminal too; other
      // characters stay.
      {"a\xc2\x9b"
       "2Jb",
       ShownAs::kName, "a\\xc2\\x9b2Jb"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", ShownAs::kName, "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},
      // Bytes that are not UTF-8, each as itself.
      {"bad\xe9\xff.", ShownAs::kName, "bad\\xe9\\xff."},
      {"\xc3", ShownAs::kName, "\\xc3"},
      // A backslash of a name is doubled, so that "\x1b" is ESC alone; in
      // a message (a DOS path) it stays.
      {"a\\x1b", ShownAs::kName, "a\\\\x1b"},
      {"C:\\TEMP\\a\x1b", ShownAs::kMessage, "C:\\TEMP\\a\\x1b"},
      // CSV's quotes carry line breaks and tabs, not the others.
      {"a\nb\r\tc\x1b\\", ShownAs::kCsvField, "a\nb\r\tc\\x1b\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text, c.as), c.shown) << c.text;
}

TEST(ShownText, NothingOfTheOutputDrivesATerminal) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  every += "\xc2\x80\xc2\x9f\xc2\xa0";
  for (ShownAs as : {ShownAs::kMessage, ShownAs::kName}) {
    for (unsigned char c : ShownText(every, as)) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << int(c);
  }
  const std::string shown = ShownText(every, ShownAs::kName);
  EXPECT_EQ(shown.find("\xc2\x80"), std::string::npos);
  EXPECT_EQ(shown.find("\xc2\x9f"), std::string::npos);
  EXPECT_NE(shown.find("\xc2\xa0"), std::string::npos);
}

}  // namespace
}  // namespace kxp
