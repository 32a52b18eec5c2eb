// kxrestore's command line: the selection it shares with kxfind
// (catalog/find_selection.h) and its own options, which say where the files
// go, which versions and copies are taken and where the media are.
#ifndef KXP_KXRESTORE_COMMAND_LINE_H_
#define KXP_KXRESTORE_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/find_selection.h"

namespace kxp::kxrestore {

inline constexpr std::string_view kProgram = "kxrestore";

enum class Replace { kNever, kIfNewer, kAlways };

struct Settings : find::Selection {
  Settings() { program = kProgram; }
  std::string to = ".";
  Replace replace = Replace::kNever;
  // The newest version dated no later than this FileStamp value.
  std::optional<uint32_t> as_of;
  bool all_copies = false;
  bool print = false;
  std::optional<char> drive;        // A..Z
  std::optional<std::string> tape;  // else $TAPE
};

// The settings of `args` (without the program name); throws find::UsageFault.
Settings Parse(const std::vector<std::string>& args);

std::string_view HelpText();

}  // namespace kxp::kxrestore

#endif  // KXP_KXRESTORE_COMMAND_LINE_H_
