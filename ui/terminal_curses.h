// The full-screen back end on curses (ncursesw).
#ifndef KXP_UI_TERMINAL_CURSES_H_
#define KXP_UI_TERMINAL_CURSES_H_

#include <memory>

#include "ui/terminal.h"

namespace kxp {

// Starts curses on standard input and output; nullptr when it cannot.
std::unique_ptr<HostDevices> OpenCursesDevices();

}  // namespace kxp

#endif  // KXP_UI_TERMINAL_CURSES_H_
