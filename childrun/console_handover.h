// The hand-over of the program's console to child programs, shared by KXT
// (the tape program) and KXE (SHELVER).
#ifndef KXP_CHILDRUN_CONSOLE_HANDOVER_H_
#define KXP_CHILDRUN_CONSOLE_HANDOVER_H_

namespace kxp::childrun {

// Registers the console's hooks with the child runner: the terminal goes
// back to its normal state before each child (SuspendConsole) and is taken
// again after it (ResumeConsole); keys placed in the console's type-ahead
// buffer become the child's first input bytes. Call once at start-up,
// after PrepareChildRunner.
void HandOverTerminalToChildren();

}  // namespace kxp::childrun

#endif  // KXP_CHILDRUN_CONSOLE_HANDOVER_H_
