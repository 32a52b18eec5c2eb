#include "kxe/startup.h"

#include <string>

#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "common/chooser.h"
#include "common/control_file.h"
#include "kxe/command_line.h"
#include "kxe/database_lines.h"
#include "kxe/diskette_pass.h"
#include "kxe/recatalog.h"
#include "kxe/restart.h"
#include "kxe/selection.h"
#include "kxe/shelver_setup.h"
#include "kxe/stop.h"
#include "kxe/volume_list.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxe {

std::vector<std::string> KxeUsageText() {
  return {
      "Format : KXE [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/MANUAL}    ",
      "                                 {/NORESTART} {/TOOLD=mmyy or /TOOLD=-nnn}",
      "                                 {BASELOC=lllll}                          ",
      "",
      "Where  : /BASE=nnnnnnnn      name of the SHELVER <tm> database             ",
      "         /BASELOC=llllll     directory containing the database",
      "         /TOOLD=mmyy         select files when older than mmyy             ",
      "         /TOOLD=-nn          select files older than nn months             ",
      "         /TOOLD=-            reset the ToOldFiles option in CTL-file to OFF",
      "         /DRIVE=d            use [d] as drive containing files             ",
      "         /NORESTART          start new selection even if there             ",
      "                             are restartfiles left on disk                 ",
      "         /MANUAL             using manual SHELVER <tm> mode                ",
      "",
  };
}

ConsoleProgram KxeConsoleProgram() { return {kKxeTitle, KxeUsageText(), kAttrLightGrey}; }

void AskDisketteDrive(KxeSettings& settings) {
  const uint8_t row = NextLine(1);
  WriteAt(row, 2, "Enter the drive used for the diskettes", kAttrCyan);
  WriteAt(row, 74, "[A..Z]", kAttrLightCyan);
  AlertTune(3);
  unsigned char letter;
  do {
    letter = KeyUpper(WaitKey());
  } while (letter < 'A' || letter > 'Z');
  settings.diskette_drive = Text(std::string(1, static_cast<char>(letter)));
  settings.diskette_drive.append(":\\");
  WriteAt(NextLine(1), 2, Text(std::string(78, '-')), kAttrLightGrey);
  RefreshScreen();
}

void StartKxe(const std::vector<std::string>& args, KxeSettings& settings) {
  // The child runner first (allocation failures already come back as
  // nullptr from the memory pool).
  childrun::PrepareChildRunner();
  childrun::HandOverTerminalToChildren();

  // The screen.
  InitScreen(KxeConsoleProgram());

  ReadCommandLine(args, settings);

  // The control file. Its base location replaces /BASELOC=; an age
  // limit from /TOOLD= makes TOOLDFILES ineffective.
  {
    ControlSettings control;
    control.base_location = settings.base_location;
    control.age_month = settings.age_limit.month;
    control.age_year = settings.age_limit.year;
    ReadControlFile(CtlReader::kKxe, control);
    settings.base_location = control.base_location;
    settings.age_limit = MonthYear{control.age_month, control.age_year};
    // /TOOLD=- means no age limit in this run, also when no control file
    // was read to its end to clear the mark.
    if (settings.age_limit.year == kAgeLimitOffMark) settings.age_limit = MonthYear{};
    settings.temp_dir = control.temp_dir;
    settings.swap_dir = control.swap_dir;
    settings.shelver_program = control.shelver_program;
    settings.control_path =
        control.control_path.empty() ? std::string(kPackageControlFileName) : control.control_path;
  }

  // SHELVER and the base location, then the restart state.
  ResolveShelver(settings);
  DetectRestart(settings);

  // The database; afterwards the base location holds its path.
  {
    DatabaseChoice choice{settings.base_location, settings.database_file, {}};
    ChooseDatabase(choice);
    settings.base_location = choice.base_location;
    settings.database_file = choice.database_file;
    settings.base_name = choice.base_name;
  }

  // The database's own lines of the control file.
  ReadBaseOptions(settings);
  ReadExclusions(settings);

  if (settings.diskette_drive.empty()) AskDisketteDrive(settings);

  // Before anything is offered or deleted: SHELVER must get its command
  // line whole after each diskette.
  CheckShelverCommand(settings);
}

void SelectFiles(KxeSettings& settings) {
  if (!settings.restart_marker.empty()) return;
  {
    FreshWorkFileGuard work_file(settings);
    // The database is locked only while it is read: SHELVER takes the lock
    // itself when it rewrites the catalog.
    const Text dta = ForceExtension(settings.base_location, "DTA");
    filelock::DatabaseLock database_lock;
    HoldDatabase(database_lock, dta);
    // Opened as the selection opens it, which would stop without saying why.
    if (!hostfs::File::Open(dta.view(), hostfs::OpenMode::kReadWrite))
      FatalStop(kDtaErrorMessage, HostReason(dta.view()));
    RunSelection(settings);
    work_file.Done();
  }
  if (settings.selected_count == 0) {
    settings.discard_work_files = true;
    FatalStop("No files found !");
  }
}

void RunKxe(const std::vector<std::string>& args) {
  KxeSettings settings;
  StopRoutineGuard stop_routine(settings);
  StartKxe(args, settings);
  SelectFiles(settings);
  if (settings.restart_marker.empty()) {
    OrderWorkFile(settings);
  } else if (!WorkFileInOrder(WorkFilePath(settings.temp_dir))) {
    OrderResumedWorkFile(settings);
  }
  ShowVolumeList(settings);
  DiskettePass(settings);
  FatalStop("");  // the normal end
}

}  // namespace kxp::kxe
