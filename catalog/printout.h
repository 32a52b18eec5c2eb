// The printout of the catalog companions (kxlist, kxfind) and what it
// shares: timestamps as text, table cells aligned by glyph, CSV and JSON
// quoting. Strings from the catalog are code page 437 bytes (one glyph each);
// everything written out is UTF-8.
#ifndef KXP_CATALOG_PRINTOUT_H_
#define KXP_CATALOG_PRINTOUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::printout {

// A catalog timestamp as "YYYY-MM-DD HH:MM:SS" (decoded as DecodeStamp does).
std::string StampText(int32_t value);

// A medium's label as every printout shows it: without the padding of its
// 11-byte field (trailing blanks and bytes 0, which code page 437 shows as
// blanks too).
std::string_view LabelText(std::string_view cp437);

// A table column value: CP437 text, padded to `width` glyphs.
struct Cell {
  std::string cp437;
  int width = 0;
  bool right = false;
  bool quoted = false;  // in double quotes, which shows trailing blanks
};
// The cells joined by two blanks, in UTF-8; the last cell is not padded
// on the right. A value wider than its column pushes the rest along.
std::string TableLine(const std::vector<Cell>& cells);

// Double-quoted values of UTF-8 text. CSV: a '"' doubled; line breaks and
// tabs stay inside the quotes, any other control character is escaped as
// text output escapes it (ShownAs::kCsvField, platform/shown_text.h), so
// that no field drives a terminal. JSON: '"', '\', the control codes, DEL
// and U+0080..U+009F escaped ("\u001b").
std::string CsvQuote(std::string_view utf8);
std::string JsonQuote(std::string_view utf8);
// The same for CP437 text, converted to UTF-8 first.
std::string CsvField(std::string_view cp437);
std::string JsonString(std::string_view cp437);

// One word of a POSIX shell command line: as it is when it is made of
// letters, digits and "%+,-./:=@_" only, else in single quotes (a quote
// inside as '\'').
std::string ShellWord(std::string_view utf8);
// The words joined by blanks, each a ShellWord.
std::string ShellLine(const std::vector<std::string>& words);

}  // namespace kxp::printout

#endif  // KXP_CATALOG_PRINTOUT_H_
