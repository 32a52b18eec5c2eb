// kxfind's command line: the shared selection (catalog/find_selection.h)
// and kxfind's own options, which say how what was found is shown.
#ifndef KXP_KXFIND_COMMAND_LINE_H_
#define KXP_KXFIND_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/find_copy_counter.h"
#include "catalog/find_selection.h"
#include "kxfind/kxfind.h"

namespace kxp::kxfind {

using find::UsageFault;

enum class Format { kTable, kCsv, kJson };

struct Settings : find::Selection {
  Settings() { program = kProgram; }
  Format format = Format::kTable;
  bool media = false;
  uint32_t copies_below = 0;  // 0: not asked
  // --same-as: local files whose catalogued copies (by SHA-256) are listed.
  std::vector<std::string> same_as;
  std::optional<uint32_t> copies_above;
  // The files kept by their number of media, when --copies-below or
  // --copies-above asks for them.
  std::optional<find::CopyBound> copies() const;
};

// The settings of `args` (without the program name); throws UsageFault.
Settings Parse(const std::vector<std::string>& args);

// What --help shows.
std::string_view HelpText();

}  // namespace kxp::kxfind

#endif  // KXP_KXFIND_COMMAND_LINE_H_
