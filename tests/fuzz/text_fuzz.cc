// The text routines of catalog/text.h on arbitrary bytes and positions.
// Input: six choice bytes (word number, start, count, index and two
// characters), then a pattern, a LF, a replacement, a LF and the text.
#include <string>
#include <string_view>

#include "catalog/records.h"
#include "catalog/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

// The checks need no table of expected answers: each routine is held against another one, against
// std::string_view, or against a length it may not pass. Calls whose result is cast to void only
// have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t n = in.Byte();
  const uint8_t start = in.Byte();
  const uint8_t count = in.Byte();
  // The step through int8_t makes bytes 0x80..0xFF negative: 0xFF gives index -1, not 255.
  // CopyText and DeleteText thus meet negative and zero positions too.
  const int16_t index = static_cast<int16_t>(static_cast<int8_t>(in.Byte()));
  const char old_ch = static_cast<char>(in.Byte());
  const char new_ch = static_cast<char>(in.Byte());
  const Text pattern(in.Until('\n'));
  const Text replacement(in.Until('\n'));
  const std::string_view rest = in.Rest();
  const Text text(rest);

  Text upper = text;
  UpperCase(upper);
  fuzz::Check(upper.length() == text.length(), "UpperCase length");

  const Text word = ExtractWord(n, text);
  const uint8_t word_pos = WordPosition(n, text);
  fuzz::Check(word.empty() == (word_pos == 0), "ExtractWord and WordPosition disagree");
  if (word_pos != 0) {
    fuzz::Check(word_pos <= text.length(), "word position past the end");
    // Positions count from 1, with 0 for no such word, so position 1 is offset 0 of the view.
    fuzz::Check(text.view().substr(word_pos - 1, word.length()) == word.view(), "word text");
  }

  Text replaced = text;
  ReplaceChar(replaced, old_ch, new_ch, start, count);
  fuzz::Check(replaced.length() == text.length(), "ReplaceChar length");

  const Text copy = CopyText(text, index, count);
  fuzz::Check(copy.length() <= text.length(), "CopyText length");
  Text deleted = text;
  DeleteText(deleted, index, count);
  fuzz::Check(deleted.length() <= text.length(), "DeleteText length");

  const uint8_t found = FindText(pattern, text);
  if (found != 0) {
    // The last character matched is at found + length - 1: a pattern of 2 found at 3 needs a text
    // of at least 4.
    fuzz::Check(found + pattern.length() - 1 <= text.length(), "FindText past the end");
    fuzz::Check(text.view().substr(found - 1, pattern.length()) == pattern.view(), "FindText");
  } else if (!text.empty()) {
    // string_view finds an empty pattern at offset 0, so FindText must report one as found in a
    // text that is not empty.
    fuzz::Check(text.view().find(pattern.view()) == std::string_view::npos, "FindText missed");
  }

  (void)NormalizeDir(text);
  const Text all = ReplaceAll(text, pattern, replacement);
  // A replacement longer than the pattern makes the text grow, and the result still has to fit a
  // Text.
  fuzz::Check(all.length() <= Text::kCapacity, "ReplaceAll length");
  (void)ForceExtension(text, pattern.view());
  (void)WithExtension(rest, pattern.view());
  (void)FileInDir(text.view(), pattern.view());
  (void)NormalizedDir(rest);
  const std::string_view trimmed = TrimReportText(rest);
  fuzz::Check(trimmed.size() <= rest.size(), "TrimReportText length");

  (void)PaddedFileName(text.view());
  (void)StoredDirName(text.view());
  (void)SumPathFor(text);
  return 0;
}
