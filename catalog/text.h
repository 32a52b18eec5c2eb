// Text: the system's string type. Bytes of code page 437, at most 255 of
// them, positions counted from 1. A longer value is cut without a message.
// The routines below never allocate: they are called for every report line
// and every catalog record.
#ifndef KXP_CATALOG_TEXT_H_
#define KXP_CATALOG_TEXT_H_

#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace kxp {

class Text {
 public:
  static constexpr int kCapacity = 255;

  constexpr Text() = default;
  Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
  Text(const char* s) { assign(s); }       // NOLINT

  // Replaces the contents with at most `cap` (<= 255) bytes of `s`.
  void assign(std::string_view s, int cap = kCapacity) {
    if (cap > kCapacity) cap = kCapacity;
    if (cap < 0) cap = 0;
    size_t n = s.size() < static_cast<size_t>(cap) ? s.size() : static_cast<size_t>(cap);
    if (n) std::memmove(buf_, s.data(), n);
    len_ = static_cast<uint8_t>(n);
  }
  // Appends as much of `s` as fits in 255.
  void append(std::string_view s) {
    size_t room = kCapacity - len_;
    size_t n = s.size() < room ? s.size() : room;
    if (n) std::memmove(buf_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
  }
  void push_back(char c) {
    if (len_ < kCapacity) buf_[len_++] = c;
  }
  // Cuts to `n` characters, or fills with `fill` up to `n` (n <= 255).
  void resize(int n, char fill = ' ') {
    if (n > kCapacity) n = kCapacity;
    if (n < 0) n = 0;
    for (int i = len_; i < n; ++i) buf_[i] = fill;
    len_ = static_cast<uint8_t>(n);
  }
  void clear() { len_ = 0; }

  int length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_; }
  char* data() { return buf_; }
  std::string_view view() const { return std::string_view(buf_, len_); }
  std::string str() const { return std::string(buf_, len_); }
  // 1-based access; pos must lie in 1..length().
  char at(int pos) const { return buf_[pos - 1]; }
  char& at(int pos) { return buf_[pos - 1]; }
  // The last character; the text must not be empty.
  char back() const { return buf_[len_ - 1]; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  // Byte order on unsigned character codes; a prefix sorts first.
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) {
    int n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = std::memcmp(a.buf_, b.buf_, static_cast<size_t>(n));
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

 private:
  uint8_t len_ = 0;
  char buf_[kCapacity] = {};
};

// Test failure output shows the characters, not the 256-byte object.
inline void PrintTo(const Text& text, std::ostream* os) { *os << '"' << text.view() << '"'; }

// Upper-cases ASCII a-z in place (the programs upper-case every parameter
// and control-file word).
void UpperCase(Text& text);
// The same for a string of any length (command words of the companions).
std::string UpperCased(std::string_view s);

// The n-th blank-separated word of text, or an empty text. Only ' ' is a blank.
Text ExtractWord(uint8_t n, const Text& text);
// Position of the first character of the n-th word, or 0.
uint8_t WordPosition(uint8_t n, const Text& text);
// Replaces up to `count` occurrences of old_ch from position `start` on
// (start 0 counts as 1; count 255 means all).
void ReplaceChar(Text& text, char old_ch, char new_ch, uint8_t start, uint8_t count);
// Up to `count` characters from `index` on (index <= 1 counts as 1).
Text CopyText(const Text& text, int16_t index, int16_t count);
// Removes positions index .. index+count-1 that exist in the text.
void DeleteText(Text& text, int16_t index, int16_t count);
// First position of pattern in text (case matters), or 0; an empty pattern
// gives 1 on a non-empty text.
uint8_t FindText(const Text& pattern, const Text& text);
// Drops a trailing '\' unless the directory is a root ("C:\", "\").
// Only the first 79 characters are used.
Text NormalizeDir(const Text& dir);
// The same rule on a directory of any length (a host path setting, taken
// whole).
std::string NormalizedDir(std::string_view dir);
// Replaces every occurrence of pattern (letters without regard to case),
// searching again from the start after each replacement.
Text ReplaceAll(const Text& text, const Text& pattern, const Text& replacement);
// The name with its extension set to `ext` (given without the dot). The
// extension is the text after the last '.', unless a '\' or '/' follows that
// dot (a dot in a directory name): "B.SUM" -> "B.DTA", "B." -> "B.DTA",
// "\V1.0\BASE" -> "\V1.0\BASE.DTA". Cut at 255 like any text.
Text ForceExtension(const Text& name, std::string_view ext);
// The same rule on a name of any length (host paths can be longer than 255).
std::string WithExtension(std::string_view name, std::string_view ext);
// The path of a fixed file name in a directory as the settings hold it
// (empty for the current directory, else ending in '\' or ':'): dir + name,
// whole. "C:\TEMP\" + "KXT$$$$$.TAP".
std::string FileInDir(std::string_view dir, std::string_view name);
// The longest DOS path a routine takes whole.
inline constexpr int kDosPathMax = 79;

// Cuts blanks and control characters (codes 0..32 and 127) from both ends:
// report fields and environment values.
std::string_view TrimReportText(std::string_view text);
// Cuts the blanks at the end: a record field filled with blanks, a line
// laid out in columns.
std::string_view TrimBlanksRight(std::string_view text);

}  // namespace kxp

#endif  // KXP_CATALOG_TEXT_H_
