#include "kxe/stop.h"

#include "console/console.h"
#include "kxe/restart.h"
#include "kxe/warning_box.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

void KxeStop(KxeSettings& settings, KxeRun& run, const Text& message) {
  if (run.chosen_file) {
    (void)run.chosen_file->Close();
    run.chosen_file.reset();
  }
  ShowStopText(message);
  if (message.empty() && run.control_file_created) {
    // Console output at the cursor, on the stop row.
    Screen().SetTextAttr(kAttrYellow);
    Screen().WriteLine(kControlFileCreatedNote);
    PrintLine(kControlFileCreatedNote);
  }
  if (run.discard_work_files) {
    // A file that is missing or cannot be deleted is passed over.
    DeleteWorkFiles(settings.control.temp_dir);
  } else if (message.empty()) {
    ShowWarningBox(2, {Text(kWorkFileLeftWarning)});
  }
  settings.exclusions.clear();
  settings.exclusions.shrink_to_fit();
  settings.exclusion_list_present = false;
  RefreshScreen();
}

StopRoutineGuard::StopRoutineGuard(KxeSettings& settings, KxeRun& run) {
  SetStopRoutine([&settings, &run](const Text& message) { KxeStop(settings, run, message); });
}

StopRoutineGuard::~StopRoutineGuard() { SetStopRoutine(nullptr); }

}  // namespace kxp::kxe
