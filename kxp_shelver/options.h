// kxp-shelver's command line: the words KXE passes (the SHELVER and
// SHLPARM words, the base options, "/A:" for the drive, "/F" + the
// database's base name, "/CATALOG", "/HASH", "/NW", "/NP") read into Options, and
// the --help text. Pure: nothing here reads a file or the environment.
#ifndef KXP_KXP_SHELVER_OPTIONS_H_
#define KXP_KXP_SHELVER_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::kxpshelver {

struct Options {
  bool help = false;
  bool catalog = false;   // /CATALOG: no question
  bool hash = false;      // /HASH: every file's SHA-256 read into the index
  char drive = 0;         // 'A' for "/A:"
  std::string base_name;  // "/FARCHIVE" -> "ARCHIVE"
  // Words meant for another cataloguer (SHELVER, SHLPARM, base options).
  std::vector<std::string> ignored;
};

// Any case; "/NW" and "/NP" are taken and have no effect here. nullopt
// with *error on a usage error (no drive or database, a bad name).
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error);

// What --help prints.
std::string_view HelpText();

}  // namespace kxp::kxpshelver

#endif  // KXP_KXP_SHELVER_OPTIONS_H_
