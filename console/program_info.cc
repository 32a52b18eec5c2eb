/*
 * Answers the two informational options and tells the caller whether to go on. AnswerInfoRequest
 * looks for the first request, prints the version line or the usage text, and returns an exit
 * code; nullopt means that nothing was printed and the program should start normally.
 */
#include "console/program_info.h"

namespace kxp {

std::string_view PackageVersion() { return KXP_PACKAGE_VERSION; }

InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help") return InfoRequest::kHelp;
    if (a == "--version") return InfoRequest::kVersion;
  }
  return InfoRequest::kNone;
}

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += " (KXP) ";
  line += PackageVersion();
  return line;
}

std::optional<int> AnswerInfoRequest(std::string_view program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& usage, std::ostream& out) {
  const InfoRequest request = FindInfoRequest(args);
  if (request == InfoRequest::kVersion) {
    out << VersionLine(program) << '\n';
  } else if (request == InfoRequest::kHelp && !usage.empty()) {
    for (std::string_view line : usage) {
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      out << line << '\n';
    }
  } else {
    return std::nullopt;
  }
  // Flushed before the stream is tested, so that a write error still held back by buffering turns
  // into exit code 1.
  out.flush();
  return out ? 0 : 1;
}

}  // namespace kxp
