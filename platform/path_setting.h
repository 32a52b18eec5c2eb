// The one check of a path a user hands the package (an environment
// variable, a control-file value, a command-line switch or argument): a
// path is used whole up to the host's limits, and one past them is refused
// with a message naming where it came from, never cut to fit.
#ifndef KXP_PLATFORM_PATH_SETTING_H_
#define KXP_PLATFORM_PATH_SETTING_H_

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace kxp {

// The longest path the host takes (PATH_MAX less its NUL) and the longest
// name in it (NAME_MAX).
inline constexpr size_t kHostPathMax = PATH_MAX - 1;
inline constexpr size_t kHostNameMax = NAME_MAX;

// Empty when `path` fits; otherwise what the caller shows before it stops,
// nothing written: "SHLBASE: path longer than 4095 bytes", or "SHLBASE:
// name longer than 255 bytes in the path". Names are split at '/' and '\',
// as the host layer splits a DOS text.
std::string PathSettingProblem(std::string_view setting, std::string_view path);

}  // namespace kxp

#endif  // KXP_PLATFORM_PATH_SETTING_H_
