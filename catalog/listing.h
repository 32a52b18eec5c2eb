// What the catalog companions (kxlist, kxfind) share: timestamps as text,
// table cells aligned by glyph, CSV and JSON quoting, and opening a catalog
// file with the messages for one that is missing or cannot be read to its
// end. Strings from the catalog are code page 437 bytes (one glyph each);
// everything written out is UTF-8.
#ifndef KXP_CATALOG_LISTING_H_
#define KXP_CATALOG_LISTING_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/record_file.h"
#include "platform/hostfs.h"

namespace kxp::listing {

// A catalog timestamp as "YYYY-MM-DD HH:MM:SS" (decoded as DecodeStamp does).
std::string StampText(int32_t value);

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

// Double-quoted values of UTF-8 text.
std::string CsvQuote(std::string_view utf8);   // a '"' doubled
std::string JsonQuote(std::string_view utf8);  // '"', '\' and control codes escaped
// The same for CP437 text, converted to UTF-8 first.
std::string CsvField(std::string_view cp437);
std::string JsonString(std::string_view cp437);

// One word of a POSIX shell command line: as it is when it is made of
// letters, digits and "%+,-./:=@_" only, else in single quotes (a quote
// inside as '\'').
std::string ShellWord(std::string_view utf8);
// The words joined by blanks, each a ShellWord.
std::string ShellLine(const std::vector<std::string>& words);

// Opens a catalog file of `record_size` records for reading. On failure
// writes "<program>: <path>: no such database file" (missing),
// "<program>: <dir>: is a directory, not a database (...)" (the path, or
// the path without its extension, is a directory) or "...: cannot be
// opened" to `err` and gives nullopt.
std::optional<RecordReader> OpenCatalogFile(std::string_view program, const std::string& path,
                                            size_t record_size, std::ostream& err);

// After `reader` stopped on an error: writes why, a partial last record or
// a read error, to `err`.
void ReportReadError(std::string_view program, const std::string& path, const RecordReader& reader,
                     std::ostream& err);

}  // namespace kxp::listing

#endif  // KXP_CATALOG_LISTING_H_
