// The hand-over of the program's console to child programs, shared by KXT
// (the tape program) and KXE (SHELVER).
#ifndef KXP_CHILDRUN_CONSOLE_HANDOVER_H_
#define KXP_CHILDRUN_CONSOLE_HANDOVER_H_

#include <cstdint>
#include <optional>

#include "ui/screen.h"

namespace kxp::childrun {

// Registers the console's hooks with the child runner: the terminal goes
// back to its normal state before each child (SuspendConsole) and is taken
// again after it (ResumeConsole); keys placed in the console's type-ahead
// buffer become the child's first input bytes. Call once at start-up,
// after PrepareChildRunner.
void HandOverTerminalToChildren();

// The whole screen kept around one child's run: saved when made, and on
// Restore (or when it goes) keys typed meanwhile are thrown away, the
// cursor is hidden and the saved screen is shown again, since the child
// may have drawn on the terminal. With `text_attr` the cursor is shown and
// the text attribute set for the child, and set again afterwards.
class ScreenAroundChild {
 public:
  explicit ScreenAroundChild(std::optional<uint8_t> text_attr = std::nullopt);
  ~ScreenAroundChild() { Restore(); }
  ScreenAroundChild(const ScreenAroundChild&) = delete;
  ScreenAroundChild& operator=(const ScreenAroundChild&) = delete;
  void Restore();

 private:
  SavedRect saved_;
  std::optional<uint8_t> text_attr_;
  bool restored_ = false;
};

}  // namespace kxp::childrun

#endif  // KXP_CHILDRUN_CONSOLE_HANDOVER_H_
