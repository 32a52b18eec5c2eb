/*
 * Locates control files and outside programs on the host and turns one raw control line into
 * upper-cased words. A reader first gets a path from FindControlFile, then passes each line it
 * reads to SplitControlLine, where nullopt means "skip this line". No state is kept between calls;
 * the reader argument alone decides which file name and which section prefix count as its own.
 */
#include "console/control_lines.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp {
namespace {

constexpr int kWordMax = 127;

// Section prefixes of the package's programs.
constexpr const char* kProgramNames[] = {"KXA", "KXB", "KXE", "KXG", "KXH", "KXJ", "KXT"};

const char* OwnName(CtlReader reader) { return reader == CtlReader::kKxt ? "KXT" : "KXE"; }

bool IsProgramName(const Text& word) {
  for (const char* name : kProgramNames) {
    if (word == name) return true;
  }
  return false;
}

// The n-th word (from 1) of the whole line, split at blanks as ExtractWord
// splits.
std::string_view WholeWord(std::string_view raw, size_t n) {
  size_t pos = 0;
  for (size_t i = 1;; ++i) {
    pos = raw.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) return {};
    // For the last word find() gives npos, which min() turns into the end of the line.
    const size_t end = std::min(raw.find(' ', pos), raw.size());
    if (i == n) return raw.substr(pos, end - pos);
    pos = end;
  }
}

}  // namespace

const char* OwnControlFileName(CtlReader reader) {
  return reader == CtlReader::kKxt ? "KXT.CTL" : "KXE.CTL";
}

std::optional<std::string> FindControlFile(CtlReader reader) {
  if (auto path = hostfs::FindFile(OwnControlFileName(reader))) return path;
  return hostfs::FindFile(kPackageControlFileName);
}

std::optional<std::string> FindProgramFile(std::string_view name) {
  std::optional<std::string> found = hostfs::FindFile(name);
  if (!found) return std::nullopt;
  std::string path = *found;
  // A relative hit is tied to the current directory; if that fails, the path stays as found. The
  // length is tested afterwards, since the absolute form is longer.
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (!ec) path = abs.lexically_normal().string();
  }
  if (path.size() > kHostPathMax) return std::nullopt;
  return path;
}

std::optional<ControlLine> SplitControlLine(CtlReader reader, std::string_view raw) {
  if (raw.empty() || raw[0] == '%' || raw[0] == ';') return std::nullopt;
  Text text(raw);
  ControlLine line;
  for (int i = 0; i < 5; ++i) {
    Text word = ExtractWord(static_cast<uint8_t>(i + 1), text);
    UpperCase(word);
    line.words[i].assign(word.view(), kWordMax);
  }
  size_t value_word = 2;
  if (IsProgramName(line.words[0])) {
    if (!(line.words[0] == OwnName(reader))) return std::nullopt;
    // "KXE KEY VAL" becomes KEY, VAL; the fifth word is cleared, as nothing moves into it, and the
    // value is now raw word 3.
    for (int i = 0; i < 4; ++i) line.words[i] = line.words[i + 1];
    line.words[4].clear();
    value_word = 3;
  }
  // Taken from the raw line because the words above are already cut.
  line.whole_value = UpperCased(WholeWord(raw, value_word));
  return line;
}

}  // namespace kxp
