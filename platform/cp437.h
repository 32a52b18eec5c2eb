// Code page 437, the PC's character set, to Unicode: the glyph the PC
// shows for each byte, for output on a UTF-8 terminal or in text reports.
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

}  // namespace kxp

#endif  // KXP_PLATFORM_CP437_H_
