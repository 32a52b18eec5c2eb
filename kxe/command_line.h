// KXE's command line: file masks and the switches /TOOLD= (mmyy, -nnn and
// - alone), /BASE=, /BASELOC=, /DRIVE=, /NORESTART, /MANUAL and the help
// switches. Every argument is upper-cased (first 127 characters) and
// applied in order; anything that is not a switch is a mask, also an
// argument beginning with "/". A bad argument, more than 50 masks and no
// mask at all end the run through FatalStop.
#ifndef KXP_KXE_COMMAND_LINE_H_
#define KXP_KXE_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "console/chooser.h"
#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kNoMasksMessage[] = "No masks supplied !";
inline constexpr const char kTooManyMasksMessage[] = "Too many masks supplied !";
inline constexpr const char kDriveInvalidMessage[] = "/DRIVE invalid";
inline constexpr const char kMonthsBackInvalidMessage[] = "/TOOLD=-nnn [nnn] invalid";
inline constexpr const char kMmyyFormatMessage[] = "/TOOLD=mmyy invalid format";
inline constexpr const char kMmyyMonthMessage[] = "/TOOLD=mmyy [mm] invalid";
inline constexpr const char kMmyyYearMessage[] = "/TOOLD=mmyy [yy] invalid";

// Applies the arguments (without the program name) to `settings`; /TOOLD=-n
// counts back from the console clock's date.
void ReadCommandLine(const std::vector<std::string>& args, KxeSettings& settings);

}  // namespace kxp::kxe

#endif  // KXP_KXE_COMMAND_LINE_H_
