// Code page 437, the PC's character set, to Unicode: the glyph the PC
// shows for each byte, for output on a UTF-8 terminal or in text reports.
#ifndef KXP_PLATFORM_CP437_H_
#define KXP_PLATFORM_CP437_H_

#include <array>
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

// Appends the code point `cp` (at most U+10FFFF, no surrogate) in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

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

// The one case rule for names on every medium. Upper case: a letter
// becomes the code of its capital where code page 437 has one (a..z, and
// 0x82 'é' 0x90 'É', 0x84 'ä' 0x8E 'Ä', 0xA4 'ñ' 0xA5 'Ñ', 0xE5 'σ' 0xE4
// 'Σ', ...); a Latin letter with a diacritic whose capital it lacks becomes
// the capital without it (0x8B 'ï' 'I', 0x83 'â' 'A', 0x98 'ÿ' 'Y'), as DOS
// and Windows write short names. Lower case: a capital becomes its small
// letter where code page 437 has one. Every other code ('ß', 'µ', digits,
// signs, control codes) stays. Constant tables (no constructor runs).
extern const std::array<unsigned char, 256> kCp437UpperCase;
extern const std::array<unsigned char, 256> kCp437LowerCase;
inline char Cp437Upper(char c) {
  return static_cast<char>(kCp437UpperCase[static_cast<unsigned char>(c)]);
}
inline char Cp437Lower(char c) {
  return static_cast<char>(kCp437LowerCase[static_cast<unsigned char>(c)]);
}
std::string Cp437UpperCased(std::string_view cp437);
std::string Cp437LowerCased(std::string_view cp437);

}  // namespace kxp

#endif  // KXP_PLATFORM_CP437_H_
