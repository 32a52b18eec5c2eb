#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace kxp {
namespace {

TEST(Cp437, GlyphsOfNotableCodes) {
  struct Case {
    unsigned char code;
    uint32_t unicode;
  } cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x10, 0x25BA}, {0x18, 0x2191},
      {0x41, 0x0041}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB0, 0x2591},
      {0xD5, 0x2552}, {0xE1, 0x00DF}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << int(c.code);
}

TEST(Cp437, EveryCodeHasAPrintableGlyph) {
  for (int c = 1; c < 256; ++c)
    EXPECT_GE(Cp437ToUnicode(static_cast<unsigned char>(c)), 0x20u) << c;
}

TEST(Cp437, Utf8Encoding) {
  EXPECT_EQ(Cp437ToUtf8("AB"), "AB");
  EXPECT_EQ(Cp437ToUtf8("\x01\x82\xB0"), "\u263A\u00E9\u2591");
  EXPECT_EQ(Cp437ToUtf8(std::string_view("\0X", 2)), " X");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

TEST(Cp437, FromUtf8) {
  EXPECT_EQ(Utf8ToCp437("CAF\u00c9 *.TXT"), "CAF\x90 *.TXT");
  EXPECT_EQ(Utf8ToCp437("\u263A\u2591\u2302"), "\x01\xB0\x7F");
  EXPECT_EQ(Utf8ToCp437(""), "");
  for (const char* bad : {"\u20AC", "\xC3", "\xC3(", "\xF0\x9F\x98\x80", "\xFF"}) {
    EXPECT_EQ(Utf8ToCp437(bad), std::nullopt) << bad;
  }
  // Every glyph comes back to its code, ASCII as itself (the blank of 0x00 as 0x20).
  for (int c = 1; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << c;
  }
}

}  // namespace
}  // namespace kxp
