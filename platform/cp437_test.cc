#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Cp437, NamesFromUtf8) {
  struct Case {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"\u00E9t\u00E9", "\x82t\x82"},  // é is 0x82
      {"\u2591\u00A0", "\xB0\xFF"},    // glyphs above 0x7F
      {"\u263A\u4E2D", "__"},          // a control code's glyph, no glyph at all
      {"a\nb\x7F", "a_b_"},            // control characters
      {"\xC3", "_"},                   // cut sequence
      {"\xFFx\xC0\xAF", "_x__"},       // stray and overlong bytes
      {"\xED\xA0\x80", "___"},         // a surrogate
      {"\xF0\x9F\x98\x80!", "_!"},     // outside the BMP
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8NameToCp437(c.utf8), c.cp437) << c.utf8;
  for (int code = 0x80; code < 256; ++code) {
    std::string b(1, static_cast<char>(code));
    EXPECT_EQ(Utf8NameToCp437(Cp437ToUtf8(b)), b) << code;
  }
}

// Case pairs change both ways; a small letter whose capital code page 437
// lacks loses its diacritic in upper case; nothing else changes.
TEST(Cp437, CaseRule) {
  std::string lower = "abcdefghijklmnopqrstuvwxyz";
  std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // ü é ä å ç æ ö ñ σ φ and their capitals.
  lower += "\x81\x82\x84\x86\x87\x91\x94\xA4\xE5\xED";
  upper += "\x9A\x90\x8E\x8F\x80\x92\x99\xA5\xE4\xE8";
  // â à á ê ë è ï î ì í ô ò ó û ù ú ÿ
  const std::string bare = "\x83\x85\xA0\x88\x89\x8A\x8B\x8C\x8D\xA1\x93\x95\xA2\x96\x97\xA3\x98";
  EXPECT_EQ(Cp437UpperCased(lower), upper);
  EXPECT_EQ(Cp437LowerCased(upper), lower);
  EXPECT_EQ(Cp437UpperCased(bare), "AAAEEEIIIIOOOUUUY");
  EXPECT_EQ(Cp437LowerCased(bare), bare);
  for (int c = 0; c < 256; ++c) {
    const char b = static_cast<char>(c);
    if (lower.find(b) != std::string::npos || upper.find(b) != std::string::npos ||
        bare.find(b) != std::string::npos) {
      continue;
    }
    // ß µ ƒ, Greek letters without a pair, digits, signs and control codes.
    EXPECT_EQ(Cp437Upper(b), b) << c;
    EXPECT_EQ(Cp437Lower(b), b) << c;
  }
  EXPECT_EQ(Cp437UpperCased("na\x8Bve caf\x82.txt"), "NAIVE CAF\x90.TXT");
}

}  // namespace
}  // namespace kxp
