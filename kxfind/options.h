// kxfind's command line: the options and their values, and the operands
// split into catalogs and masks. Every value is checked here; a bad one
// throws UsageFault with the message kxfind shows before its pointer to
// --help.
#ifndef KXP_KXFIND_OPTIONS_H_
#define KXP_KXFIND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::kxfind {

enum class Format { kTable, kCsv, kJson };

struct Settings {
  Format format = Format::kTable;
  bool media = false;
  uint32_t copies_below = 0;  // 0: not asked
  bool help = false;
  std::vector<std::string> catalogs;
  // Masks in code page 437, upper case; and as typed, for notes.
  std::vector<std::string> masks;
  std::vector<std::string> typed_masks;
  std::vector<std::string> dirs;
  std::vector<std::string> labels;
  // --path patterns, UTF-8 as typed (path_glob.h).
  std::vector<std::string> paths;
  // FileStamp bounds, compared as the unsigned values DecodeStamp reads.
  std::optional<uint32_t> older;
  std::optional<uint32_t> newer;
  std::optional<int64_t> min_size;
  std::optional<int64_t> max_size;
};

struct UsageFault {
  std::string message;
};

// The settings of `args` (without the program name). With --help, only
// `help` is sure to be set. Without "--", whether an operand is a catalog
// or a mask depends on its form and on which catalog files exist.
Settings Parse(const std::vector<std::string>& args);

// What --help shows.
std::string_view HelpText();

}  // namespace kxp::kxfind

#endif  // KXP_KXFIND_OPTIONS_H_
