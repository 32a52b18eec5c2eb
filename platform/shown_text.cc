/*
 * Walks the text from the front, taking one UTF-8 character or one stray byte at a time, and
 * appends it either as it is or escaped. Multi-byte characters are settled first; what falls
 * through to the later branches is a single ASCII byte.
 */
#include "platform/shown_text.h"

#include "platform/cp437.h"

namespace kxp {
namespace {

void AppendHex(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

std::string ShownText(std::string_view text, ShownAs as) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text[0]);
    uint32_t cp = 0;
    const size_t n = b < 0x80 ? 1 : DecodeUtf8(text, cp);
    if (n == 0) {
      AppendHex(out, b);  // not UTF-8
      text.remove_prefix(1);
      continue;
    }
    if (n > 1) {
      if (cp >= 0x80 && cp <= 0x9F) {
        for (size_t i = 0; i < n; ++i) AppendHex(out, static_cast<unsigned char>(text[i]));
      } else {
        out.append(text.substr(0, n));
      }
      text.remove_prefix(n);
      continue;
    }
    text.remove_prefix(1);
    const bool csv = as == ShownAs::kCsvField;
    if (b == '\\') {
      out += as == ShownAs::kName ? "\\\\" : "\\";
    } else if (b >= 0x20 && b != 0x7F) {
      out += static_cast<char>(b);
    } else if (csv && (b == '\n' || b == '\r' || b == '\t')) {
      // Must be tested before the C escapes below, which would also match these three.
      out += static_cast<char>(b);
    } else if (b >= '\a' && b <= '\r') {
      out += '\\';
      // The string follows the codes 7 to 13 in order: LF is 10, so index 3 gives 'n'.
      out += "abtnvfr"[b - '\a'];
    } else {
      AppendHex(out, b);
    }
  }
  return out;
}

}  // namespace kxp
