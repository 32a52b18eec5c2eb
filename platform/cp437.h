// Code page 437, the PC's character set, to Unicode and back: the glyph the
// PC shows for each byte, for output on a UTF-8 terminal or in text reports,
// and host names in UTF-8 as the PC would show them.
#ifndef KXP_PLATFORM_CP437_H_
#define KXP_PLATFORM_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kxp {

// The Unicode code point of the PC glyph for `c` (0x00 is a blank, 0x01 is
// U+263A, 0x7F is U+2302, 0xB0 is U+2591, ...). Every code 0..255 has one.
uint32_t Cp437ToUnicode(unsigned char c);

// The bytes converted glyph by glyph to UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// UTF-8 text (a host file name, say) as code page 437 bytes: printable
// ASCII stays, every other character the PC has a glyph for (codes 0x80 to
// 0xFF) becomes that code, and anything else, control characters and bytes
// that are not UTF-8 included, becomes `unmapped` (one per character or
// stray byte).
std::string Utf8ToCp437(std::string_view utf8, char unmapped = '_');

}  // namespace kxp

#endif  // KXP_PLATFORM_CP437_H_
