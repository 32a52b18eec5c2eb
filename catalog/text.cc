/*
 * Edits, searches and splits catalog texts, and normalizes directories and file extensions.
 * Positions taken and returned by the Text functions count from 1, with 0 for nothing found, while
 * the private search helpers work from 0 and return -1. WordStart carries both word functions,
 * FindUpper the replacing one and StemLength both extension functions, so a change there reaches
 * each caller. No function keeps state between calls.
 */
#include "catalog/text.h"

#include "platform/hostfs.h"

namespace kxp {
namespace {

constexpr char kBlank = ' ';

// Folds ASCII letters alone, whatever the locale; bytes from 0x80 up pass unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Index (0-based) of the first character of the n-th word, or -1.
int WordStart(uint8_t n, const Text& text) {
  // Words count from 1, so 0 has none. In "  AB C" word 2 starts at index 5.
  if (n == 0) return -1;
  const char* s = text.data();
  const int len = text.length();
  int i = 0;
  int word = 0;
  for (;;) {
    while (i < len && s[i] == kBlank) ++i;
    if (i >= len) return -1;
    if (++word == n) return i;
    while (i < len && s[i] != kBlank) ++i;
    if (i >= len) return -1;
  }
}

// 0-based index of the first case-blind match of pattern in s at or after
// `from`, or -1.
int FindUpper(const char* s, int len, const char* pat, int plen, int from) {
  for (int p = from; p + plen <= len; ++p) {
    int k = 0;
    while (k < plen && Upper(s[p + k]) == Upper(pat[k])) ++k;
    if (k == plen) return p;
  }
  return -1;
}

}  // namespace

void UpperCase(Text& text) {
  char* s = text.data();
  for (int i = 0; i < text.length(); ++i) s[i] = Upper(s[i]);
}

std::string UpperCased(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

Text ExtractWord(uint8_t n, const Text& text) {
  Text result;
  int start = WordStart(n, text);
  if (start < 0) return result;
  int end = start;
  while (end < text.length() && text.data()[end] != kBlank) ++end;
  result.assign(std::string_view(text.data() + start, static_cast<size_t>(end - start)));
  return result;
}

uint8_t WordPosition(uint8_t n, const Text& text) {
  int start = WordStart(n, text);
  return static_cast<uint8_t>(start < 0 ? 0 : start + 1);
}

void ReplaceChar(Text& text, char old_ch, char new_ch, uint8_t start, uint8_t count) {
  // `count` limits the replacements, not the characters looked at: with start 1 and count 1, '-'
  // to '+' turns "a-b-c" into "a+b-c".
  if (text.empty() || count == 0 || start > text.length()) return;
  if (start == 0) start = 1;
  char* s = text.data();
  int done = 0;
  for (int i = start - 1; i < text.length() && done < count; ++i) {
    if (s[i] == old_ch) {
      s[i] = new_ch;
      ++done;
    }
  }
}

Text CopyText(const Text& text, int16_t index, int16_t count) {
  Text result;
  // An index below 1 is raised without shortening the count: index 0 and count 2 on "ABCD" give
  // "AB", while DeleteText with the same arguments removes just "A".
  int from = index < 1 ? 1 : index;
  if (from > text.length() || count <= 0) return result;
  int n = text.length() - from + 1;
  if (count < n) n = count;
  result.assign(std::string_view(text.data() + from - 1, static_cast<size_t>(n)));
  return result;
}

void DeleteText(Text& text, int16_t index, int16_t count) {
  // Positions first..last (1-based, 32-bit so that index + count cannot wrap).
  int32_t first = index;
  int32_t last = static_cast<int32_t>(index) + count - 1;
  if (first < 1) first = 1;
  if (last > text.length()) last = text.length();
  if (first > last) return;
  const int len = text.length();
  char* s = text.data();
  // The ranges can overlap, hence memmove. Deleting 3 from position 2 of "ABCDEF" moves "EF" to
  // offset 1 and leaves length 3, "AEF".
  std::memmove(s + first - 1, s + last, static_cast<size_t>(len - last));
  text.resize(len - (last - first + 1));
}

uint8_t FindText(const Text& pattern, const Text& text) {
  // The order of these checks matters when both are empty: the answer is 0, not 1. Matching is
  // case-sensitive, unlike in ReplaceAll.
  if (text.empty()) return 0;
  if (pattern.empty()) return 1;
  const int plen = pattern.length();
  const int len = text.length();
  if (plen > len) return 0;
  const char* s = text.data();
  const char* p = pattern.data();
  for (int i = 0; i + plen <= len; ++i) {
    if (s[i] == p[0] && std::memcmp(s + i, p, static_cast<size_t>(plen)) == 0) {
      return static_cast<uint8_t>(i + 1);
    }
  }
  return 0;
}

std::string NormalizedDir(std::string_view dir) {
  std::string result(dir);
  const size_t len = result.size();
  // A drive root such as "C:\" keeps its backslash, because without it the path would mean the
  // drive's current directory.
  if (len >= 2 && result[len - 2] == ':') return result;
  if (result == "\\") return result;
  if (len > 0 && result.back() == '\\') result.pop_back();
  return result;
}

Text NormalizeDir(const Text& dir) {
  Text result;
  result.assign(dir.view(), kDosPathMax);
  return Text(NormalizedDir(result.view()));
}

Text ReplaceAll(const Text& text, const Text& pattern, const Text& replacement) {
  Text copy = text;
  if (pattern.empty()) return copy;
  const int plen = pattern.length();
  const int rlen = replacement.length();
  // The search starts again at the beginning after each replacement. A
  // replacement that holds the pattern itself would be found again for ever;
  // then the search goes on after the inserted text instead.
  const bool resume_after = FindUpper(replacement.data(), rlen, pattern.data(), plen, 0) >= 0;
  int from = 0;
  for (;;) {
    int p = FindUpper(copy.data(), copy.length(), pattern.data(), plen, from);
    if (p < 0) break;
    // Delete the pattern and insert the replacement at p, cut at 255.
    Text next;
    next.assign(copy.view().substr(0, static_cast<size_t>(p)));
    next.append(replacement.view());
    next.append(copy.view().substr(static_cast<size_t>(p + plen)));
    copy = next;
    // Starting over also catches matches formed by the joined pieces: removing "ab" from "aabb"
    // gives "ab", then nothing.
    from = resume_after ? p + rlen : 0;
  }
  return copy;
}

namespace {

// Characters of `name` kept before ".ext": all of it without an extension.
size_t StemLength(std::string_view name) {
  size_t dot = name.find_last_of('.');
  // A dot before a later separator belongs to a directory: "C:\V1.0\BASE" has no extension and is
  // all stem.
  if (dot != std::string_view::npos && name.find_first_of("\\/", dot) == std::string_view::npos) {
    return dot;
  }
  return name.size();
}

}  // namespace

Text ForceExtension(const Text& name, std::string_view ext) {
  Text result;
  result.assign(name.view().substr(0, StemLength(name.view())));
  result.push_back('.');
  result.append(ext);
  return result;
}

std::string WithExtension(std::string_view name, std::string_view ext) {
  std::string result(name.substr(0, StemLength(name)));
  result += '.';
  result += ext;
  return result;
}

// No separator is added, so `dir` must already end in one where it needs one.
std::string FileInDir(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += name;
  return path;
}

// The result is a view into the caller's characters and lasts no longer than they do.
std::string_view TrimBlanksRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view TrimReportText(std::string_view text) {
  auto blank_or_control = [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  };
  while (!text.empty() && blank_or_control(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank_or_control(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kxp
