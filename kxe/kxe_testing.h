// Helpers for KXE's unit tests.
#ifndef KXP_KXE_KXE_TESTING_H_
#define KXP_KXE_KXE_TESTING_H_

#include <functional>
#include <string>

#include "common/console.h"

namespace kxp::kxe {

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
