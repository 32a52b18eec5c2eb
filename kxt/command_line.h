// KXT's command line: help switches, /BASE=, /BASELOC=, /NOFILES,
// /TAPENAME=, /TAPECOMM=. Every parameter is upper-cased (first 127
// characters) and applied in order; a bad one ends the run through
// FatalStop.
#ifndef KXP_KXT_COMMAND_LINE_H_
#define KXP_KXT_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "console/chooser.h"
#include "kxt/settings.h"

namespace kxp::kxt {

inline constexpr const char kInvalidParameterMessage[] = "Invalid command-line parameter : ";

// Applies the parameters (without the program name) to `settings`.
void ReadCommandLine(const std::vector<std::string>& args, KxtSettings& settings);

}  // namespace kxp::kxt

#endif  // KXP_KXT_COMMAND_LINE_H_
