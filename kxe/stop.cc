#include "kxe/stop.h"

#include "common/console.h"
#include "kxe/restart.h"
#include "kxe/warning_box.h"
#include "kxe/work_file.h"

namespace kxp::kxe {

void KxeStop(KxeSettings& settings, const Text& message) {
  if (settings.chosen_file) {
    (void)settings.chosen_file->Close();
    settings.chosen_file.reset();
  }
  ShowStopText(message);
  if (message.empty() && settings.control_file_created) {
    // Console output at the cursor, on the stop row.
    Screen().SetTextAttr(kAttrYellow);
    Screen().WriteLine(kControlFileCreatedNote);
    PrintLine(kControlFileCreatedNote);
  }
  if (settings.discard_work_files) {
    // A file that is missing or cannot be deleted is passed over.
    DeleteWorkFiles(settings.temp_dir);
  } else if (message.empty()) {
    ShowWarningBox(2, {Text(kWorkFileLeftWarning)});
  }
  settings.exclusions.clear();
  settings.exclusions.shrink_to_fit();
  settings.exclusion_list_present = false;
  RefreshScreen();
}

StopRoutineGuard::StopRoutineGuard(KxeSettings& settings) {
  SetStopRoutine([&settings](const Text& message) { KxeStop(settings, message); });
}

StopRoutineGuard::~StopRoutineGuard() { SetStopRoutine(nullptr); }

}  // namespace kxp::kxe
