// KXE's stop routine, put on top of FatalStop for the length of a run:
// every way out of KXE (the normal end, the usage text, an error) passes
// through it once.
#ifndef KXP_KXE_STOP_H_
#define KXP_KXE_STOP_H_

#include "catalog/text.h"
#include "kxe/settings.h"

namespace kxp::kxe {

inline constexpr const char kControlFileCreatedNote[] = "Initial KXP.CTL file created !";
inline constexpr const char kWorkFileLeftWarning[] =
    "WARNING, KXE$$$$$.FIL is left on disk, restart is possible !";

// What the stop routine does for `message` ("", "?" or a message text):
// closes an open work file (errors ignored); shows the usage text, the
// message in attribute 12 with the low beep, or at the normal end the note
// "Initial KXP.CTL file created !" in attribute 14 when an exclusion created
// the control file; deletes KXE$$$$$.FIL and KXE$$$$$.VOL when the discard
// flag is set, else at the normal end writes the restart warning box in
// attribute 79; releases the exclusion list.
void KxeStop(KxeSettings& settings, KxeRun& run, const Text& message);

// Makes FatalStop call KxeStop(settings, ...) while the guard lives
// (`settings` must outlive it); FatalStop without it afterwards.
class StopRoutineGuard {
 public:
  StopRoutineGuard(KxeSettings& settings, KxeRun& run);
  ~StopRoutineGuard();
  StopRoutineGuard(const StopRoutineGuard&) = delete;
  StopRoutineGuard& operator=(const StopRoutineGuard&) = delete;
};

}  // namespace kxp::kxe

#endif  // KXP_KXE_STOP_H_
