// What every program of the package answers to "--help" and "--version"
// before it looks at anything else: its usage text, or one line with its
// name and the package's version ("kxt (KXP) 2.10.0"), on standard output
// with exit code 0.
#ifndef KXP_CONSOLE_PROGRAM_INFO_H_
#define KXP_CONSOLE_PROGRAM_INFO_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kxp {

// The package's version, as the build sets it.
std::string_view PackageVersion();

enum class InfoRequest { kNone, kHelp, kVersion };

// The first "--help" or "--version" among the parameters (without the
// program name), as typed; none after a "--", which ends the options.
InfoRequest FindInfoRequest(const std::vector<std::string>& args);

// "<program> (KXP) <version>"
std::string VersionLine(std::string_view program);

// For main(): answers a request among `args` on `out`, the usage lines
// without their trailing blanks; the exit code (0, or 1 when `out`
// failed), or nullopt when there is no request. A program that answers
// "--help" itself passes no usage lines: then only "--version" is
// answered here.
std::optional<int> AnswerInfoRequest(std::string_view program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& usage, std::ostream& out);

}  // namespace kxp

#endif  // KXP_CONSOLE_PROGRAM_INFO_H_
