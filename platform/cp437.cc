/*
 * Converts text between code page 437 and UTF-8 and changes the case of code page 437 bytes. One
 * table of 256 code points serves both directions: indexed by byte going out, searched for the
 * code point coming in. The case tables are computed from it at compile time. Incoming UTF-8
 * passes through DecodeUtf8, whose result 0 marks malformed input; Utf8ToCp437 then gives up,
 * while Utf8NameToCp437 puts in a substitute and goes on.
 */
#include "platform/cp437.h"

namespace kxp {
namespace {

// The PC's glyph for every code: the control codes show as the symbols the
// video adapter draws for them (NUL shows as a blank).
constexpr uint32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The simple other case of a letter's glyph in Latin-1 or Greek, where the
// two cases lie 0x20 apart; 0 for any other glyph.
constexpr uint32_t OtherCase(uint32_t u, bool to_upper) {
  // The exclusions are no letter pairs: 0xF7 and 0xD7 are the division and multiplication signs,
  // and 0x3C2 is the final sigma, with no capital at 0x3A2. 0xFF lies outside the range because
  // its capital is not 0x20 away.
  auto in = [u](uint32_t first, uint32_t last) { return u >= first && u <= last; };
  if (to_upper) {
    if (in('a', 'z') || (in(0xE0, 0xFE) && u != 0xF7) || (in(0x3B1, 0x3C9) && u != 0x3C2)) {
      return u - 0x20;
    }
  } else if (in('A', 'Z') || (in(0xC0, 0xDE) && u != 0xD7) || (in(0x391, 0x3A9) && u != 0x3A2)) {
    return u + 0x20;
  }
  return 0;
}

// The small Latin letters with a diacritic whose capital code page 437
// lacks, and the capital without it that they become.
constexpr struct {
  unsigned char small;
  char capital;
} kWithoutCapital[] = {
    {0x83, 'A'}, {0x85, 'A'}, {0xA0, 'A'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'},
    {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0xA1, 'I'}, {0x93, 'O'}, {0x95, 'O'},
    {0xA2, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0xA3, 'U'}, {0x98, 'Y'},
};

// Maps each code to the code of its other case, or to itself. Upper-casing 0x82 (U+00E9) looks for
// U+00C9 and finds it at 0x90. Alpha, 0xE0, would need U+0391, which the table lacks, so it stays.
constexpr std::array<unsigned char, 256> CaseTable(bool to_upper) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(c);
    // The glyphs shown for control codes are no letters of a name.
    if (c < 0x20) continue;
    const uint32_t other = OtherCase(kCp437[c], to_upper);
    // Starts at 0x20, so a letter never turns into a control code.
    for (int d = 0x20; other != 0 && d < 256; ++d) {
      if (kCp437[d] == other) t[c] = static_cast<unsigned char>(d);
    }
  }
  if (to_upper) {
    // The search above left these codes unchanged for want of a capital. The mapping goes one way:
    // 'A' lower-cases to 'a', not to 0x83.
    for (const auto& w : kWithoutCapital) t[w.small] = static_cast<unsigned char>(w.capital);
  }
  return t;
}

}  // namespace

// The lead byte tells the length and each later byte carries six bits: U+2592 becomes E2 96 92.
// `cp` is not checked, so surrogates and values above 0x10FFFF are the caller's to keep out.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::array<unsigned char, 256> kCp437UpperCase = CaseTable(true);
constexpr std::array<unsigned char, 256> kCp437LowerCase = CaseTable(false);

// One byte gives one byte, so the length stays the same.
std::string Cp437UpperCased(std::string_view cp437) {
  std::string out(cp437);
  for (char& c : out) c = Cp437Upper(c);
  return out;
}

std::string Cp437LowerCased(std::string_view cp437) {
  std::string out(cp437);
  for (char& c : out) c = Cp437Lower(c);
  return out;
}

// Decodes the character at the start of `s`, which must not be empty, and returns its length in
// bytes, or 0 when it is malformed. After a 0, `cp` may hold a partial value.
size_t DecodeUtf8(std::string_view s, uint32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len = 0;
  uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and s[i] below stays in range.
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char k = static_cast<unsigned char>(s[i]);
    if ((k & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (k & 0x3F);
  }
  // Refuses a value written longer than needed, beyond Unicode's end, or a surrogate. C0 AF would
  // give 0x2F, below the two-byte minimum 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

uint32_t Cp437ToUnicode(unsigned char c) { return kCp437[c]; }

// Control codes come out as their symbols, not as controls: 0x0A becomes U+25D9. Code 0x00 becomes
// a space, so it does not survive a round trip.
std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) AppendUtf8(out, kCp437[c]);
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(utf8, cp);
    if (len == 0) return std::nullopt;
    utf8.remove_prefix(len);
    // ASCII, control characters included, keeps its value, so a newline stays 0x0A.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int code = -1;
    // Symbols of the control codes are found too: U+263A gives 0x01. A single character without a
    // code makes the whole conversion fail.
    for (int c = 1; c < 256 && code < 0; ++c) {
      if (kCp437[c] == cp && (c < 0x20 || c >= 0x7F)) code = c;
    }
    if (code < 0) return std::nullopt;
    out.push_back(static_cast<char>(code));
  }
  return out;
}

// Never fails: whatever has no printable code becomes '_'. Control characters, 0x7F and the
// symbols of codes below 0x20 do too, so the result holds none of those codes.
std::string Utf8NameToCp437(std::string_view utf8) {
  constexpr char kUnmapped = '_';
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(utf8, cp);
    char byte = kUnmapped;
    if (len == 0) {
      // Skips one byte of a malformed sequence and tries again at the next, so each bad byte gives
      // its own '_' and the loop always advances.
      len = 1;
    } else if (cp >= 0x20 && cp < 0x7F) {
      byte = static_cast<char>(cp);
    } else if (cp >= 0x80) {
      for (int code = 0x80; code < 256; ++code) {
        if (kCp437[code] == cp) {
          byte = static_cast<char>(code);
          break;
        }
      }
    }
    out.push_back(byte);
    utf8.remove_prefix(len);
  }
  return out;
}

// Empty text counts as valid.
bool IsUtf8(std::string_view s) {
  while (!s.empty()) {
    uint32_t cp = 0;
    const size_t n = DecodeUtf8(s, cp);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace kxp
