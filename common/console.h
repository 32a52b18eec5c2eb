// The console: screen layout, message area, prompts, tones and FatalStop,
// the one routine through which every run of KXT and KXE ends.
#ifndef KXP_COMMON_CONSOLE_H_
#define KXP_COMMON_CONSOLE_H_

#include <string>

#include "common/text.h"

namespace kxp {

// Thrown by FatalStop after it has shown its text; the program's main()
// catches it, leaves the terminal sane and exits with `exit_code`
// (0 for the normal end and the usage text, 1 for every other message).
struct ProgramEnd {
  int exit_code = 0;
  std::string message;  // the text FatalStop was given
};

// Shows `text` at the stop row (the usage text for "?"), beeps, restores the
// cursor and ends the program by throwing ProgramEnd. Never returns.
[[noreturn]] void FatalStop(const Text& text);

}  // namespace kxp

#endif  // KXP_COMMON_CONSOLE_H_
