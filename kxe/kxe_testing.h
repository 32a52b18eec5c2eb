// Helpers for KXE's unit tests.
#ifndef KXP_KXE_KXE_TESTING_H_
#define KXP_KXE_KXE_TESTING_H_

#include <functional>
#include <string>

#include "console/console.h"

namespace kxp::kxe {

// The diskette pass's lines as line mode prints them (the message rows from
// column 2 on): the mount prompt for `wanted` (next: the label shown after
// "Next is ") and the line of one deletion ("OK", or "ERROR" and why).
inline std::string MountLine(const std::string& wanted, const std::string& next) {
  std::string w = wanted;
  w.resize(11, ' ');
  return "Mount " + w + "  and hit [ENTER] or [ESC] to terminate. Next is " + next;
}
inline std::string DeleteLine(const std::string& name, const std::string& result,
                              const std::string& why = "") {
  std::string n = name;
  n.resize(12, ' ');
  if (why.empty()) return "Delete : " + n + " " + result;
  std::string r = result;
  r.resize(5, ' ');  // "OK   " or "ERROR", the reason at column 30
  return "Delete : " + n + " " + r + " " + why;
}

// Runs `fn`; the text of the FatalStop it ended in, or "" when it returned.
inline std::string StopText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramEnd& end) {
    return end.message;
  }
  return "";
}

}  // namespace kxp::kxe

#endif  // KXP_KXE_KXE_TESTING_H_
