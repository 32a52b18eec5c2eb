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

}  // namespace
}  // namespace kxp
