/*
 * Formats catalog values as text for tables, CSV, JSON and shell command lines, and opens record
 * files with messages for the user. For CSV and JSON, code page 437 text is converted to UTF-8
 * before it is quoted. A caller reads through the RecordReader that OpenCatalogFile gives and, if
 * reading stops on an error, passes the same reader to ReportReadError. No state is kept between
 * calls.
 */
#include "catalog/listing.h"

#include <cstdio>

#include "catalog/records.h"
#include "platform/cp437.h"

namespace kxp::listing {

std::string StampText(int32_t value) {
  StampParts p = DecodeStamp(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute},
                unsigned{p.second});
  return buf;
}

std::string ShellWord(std::string_view utf8) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  };
  // An empty word has to be quoted as '' or the shell would drop it from the command line.
  bool quote = utf8.empty();
  for (char c : utf8) quote = quote || !plain(c);
  if (!quote) return std::string(utf8);
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens a new string: it's becomes 'it'\''s'.
  for (char c : utf8) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + ShellWord(w);
  return line;
}

std::string TableLine(const std::vector<Cell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    std::string text = c.quoted ? "\"" + c.cp437 + "\"" : c.cp437;
    // Measured on the CP437 bytes, one per glyph and quotes included, because a glyph may take
    // several bytes in UTF-8. With width 8, AB in quotes is 4 bytes and gets 4 blanks.
    int pad = c.width - static_cast<int>(text.size());
    if (pad < 0) pad = 0;
    if (i) line += "  ";
    if (c.right) line.append(static_cast<size_t>(pad), ' ');
    line += Cp437ToUtf8(text);
    if (!c.right && i + 1 < cells.size()) line.append(static_cast<size_t>(pad), ' ');
  }
  return line;
}

std::string CsvQuote(std::string_view utf8) {
  std::string q = "\"";
  for (char c : utf8) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string JsonQuote(std::string_view utf8) {
  std::string q = "\"";
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the test for
  // control codes.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string CsvField(std::string_view cp437) { return CsvQuote(Cp437ToUtf8(cp437)); }
std::string JsonString(std::string_view cp437) { return JsonQuote(Cp437ToUtf8(cp437)); }

std::optional<RecordReader> OpenCatalogFile(std::string_view program, const std::string& path,
                                            size_t record_size, std::ostream& err) {
  if (!hostfs::FileExists(path)) {
    // A directory given for the database, as it is or before the extension
    // was added: say what it is.
    const size_t name = path.find_last_of("/\\:");
    const size_t dot = path.rfind('.');
    // A dot counts only after the last separator: in "data.d/CAT" it belongs to the directory, so
    // the whole path is the stem.
    const bool has_ext = dot != std::string::npos && (name == std::string::npos || dot > name);
    const std::string stem = has_ext ? path.substr(0, dot) : path;
    if (hostfs::DirExists(path) || (!stem.empty() && hostfs::DirExists(stem))) {
      err << program << ": " << (hostfs::DirExists(path) ? path : stem)
          << ": is a directory, not a database (name a database in it: its .DTA file, with or "
             "without "
             "the extension)\n";
    } else {
      err << program << ": " << path << ": no such database file\n";
    }
    return std::nullopt;
  }
  std::optional<RecordReader> reader = RecordReader::Open(path, record_size);
  if (!reader) err << program << ": " << path << ": cannot be opened\n";
  return reader;
}

void ReportReadError(std::string_view program, const std::string& path, const RecordReader& reader,
                     std::ostream& err) {
  if (reader.partial_end()) {
    err << program << ": " << path << ": " << reader.ErrorText() << "\n";
  } else {
    err << program << ": " << path << ": read error after " << reader.records_read()
        << " records\n";
  }
}

}  // namespace kxp::listing
