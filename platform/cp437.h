// Code page 437, the PC's character set, to Unicode: the glyph the PC
// shows for each byte, for output on a UTF-8 terminal or in text reports.
#ifndef KXP_PLATFORM_CP437_H_
#define KXP_PLATFORM_CP437_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxp {

// The Unicode code point of the PC glyph for `c` (0x00 is a blank, 0x01 is
// U+263A, 0x7F is U+2302, 0xB0 is U+2591, ...). Every code 0..255 has one.
uint32_t Cp437ToUnicode(unsigned char c);

// The length of the UTF-8 sequence at the start of `s` (not empty) and its
// code point in `cp`; 0 when `s` does not start with a well-formed one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeUtf8(std::string_view s, uint32_t& cp);

// Whether all of `s` is well-formed UTF-8 (DecodeUtf8's rule).
bool IsUtf8(std::string_view s);

// The bytes converted glyph by glyph to UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// The other way, for text typed on a UTF-8 terminal (search masks): ASCII
// stays as it is, every other character becomes the code whose glyph it is.
// nullopt for bytes that are not UTF-8 or a character with no glyph here.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

// A host name in UTF-8 as the PC would show it, never refused: printable
// ASCII stays, a character with a glyph among codes 0x80 to 0xFF becomes
// that code, and anything else (control characters, characters without a
// glyph, bytes that are not UTF-8) becomes '_', one per character or byte.
std::string Utf8NameToCp437(std::string_view utf8);

}  // namespace kxp

#endif  // KXP_PLATFORM_CP437_H_
