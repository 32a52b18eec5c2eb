// The full-screen back end on curses (ncursesw).
#ifndef KXP_PLATFORM_TERMINAL_CURSES_H_
#define KXP_PLATFORM_TERMINAL_CURSES_H_

#include <memory>

#include "platform/terminal.h"

namespace kxp {

// Starts curses on standard input and output; nullptr when it cannot.
std::unique_ptr<HostDevices> OpenCursesDevices();

}  // namespace kxp

#endif  // KXP_PLATFORM_TERMINAL_CURSES_H_
