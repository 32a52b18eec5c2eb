/*
 * Turns catalog values into text for people, shells, CSV and JSON. Text from the records is code
 * page 437 and is converted to UTF-8 on the way out: CsvField and JsonString convert and then call
 * CsvQuote and JsonQuote, which take UTF-8 directly.
 */
#include "catalog/printout.h"

#include <cstdio>

#include "catalog/records.h"
#include "platform/cp437.h"
#include "platform/shown_text.h"

namespace kxp::printout {

std::string StampText(int32_t value) {
  StampParts p = DecodeStamp(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{p.year},
                unsigned{p.month}, unsigned{p.day}, unsigned{p.hour}, unsigned{p.minute},
                unsigned{p.second});
  return buf;
}

std::string_view LabelText(std::string_view cp437) {
  while (!cp437.empty() && (cp437.back() == ' ' || cp437.back() == '\0')) cp437.remove_suffix(1);
  return cp437;
}

std::string ShellWord(std::string_view utf8) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  };
  // An empty word needs quotes, or it would vanish from the command line.
  bool quote = utf8.empty();
  for (char c : utf8) quote = quote || !plain(c);
  if (!quote) return std::string(utf8);
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
  // again: it's becomes 'it'\''s'.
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
    // Measured before the conversion, while one byte is still one character; a text wider than its
    // column is not cut and gets no padding.
    int pad = c.width - static_cast<int>(text.size());
    if (pad < 0) pad = 0;
    if (i) line += "  ";
    if (c.right) line.append(static_cast<size_t>(pad), ' ');
    line += Cp437ToUtf8(text);
    // The last cell is not padded, so a left-aligned one leaves no blanks at the end of the line.
    if (!c.right && i + 1 < cells.size()) line.append(static_cast<size_t>(pad), ' ');
  }
  return line;
}

std::string CsvQuote(std::string_view utf8) {
  std::string q = "\"";
  for (char c : ShownText(utf8, ShownAs::kCsvField)) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string JsonQuote(std::string_view utf8) {
  std::string q = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A C1 control (U+0080..U+009F) is one to a terminal as well.
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c1 ? static_cast<unsigned char>(utf8[++i]) : c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

std::string CsvField(std::string_view cp437) { return CsvQuote(Cp437ToUtf8(cp437)); }
std::string JsonString(std::string_view cp437) { return JsonQuote(Cp437ToUtf8(cp437)); }

}  // namespace kxp::printout
