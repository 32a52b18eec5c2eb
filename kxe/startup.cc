#include "kxe/startup.h"

#include <string>

#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "console/chooser.h"
#include "console/control_file.h"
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
#include "media/drives.h"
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

void StartKxe(const std::vector<std::string>& args, KxeSettings& settings, KxeRun& run) {
  // The child runner first (allocation failures already come back as
  // nullptr from the memory pool).
  childrun::PrepareChildRunner();
  childrun::HandOverTerminalToChildren();

  // The screen.
  InitScreen(KxeConsoleProgram());

  ReadCommandLine(args, settings);

  // The control file. Its base location replaces /BASELOC=; an age
  // limit from /TOOLD= makes TOOLDFILES ineffective.
  settings.control.age_month = settings.age_limit.month;
  settings.control.age_year = settings.age_limit.year;
  ReadControlFile(CtlReader::kKxe, settings.control);
  settings.age_limit = MonthYear{settings.control.age_month, settings.control.age_year};
  // /TOOLD=- means no age limit in this run, also when no control file
  // was read to its end to clear the mark.
  if (settings.age_limit.year == kAgeLimitOffMark) settings.age_limit = MonthYear{};
  settings.control_path = settings.control.control_path.empty()
                              ? std::string(kPackageControlFileName)
                              : settings.control.control_path;

  // SHELVER and the base location, then the restart state.
  ResolveShelver(settings);
  DetectRestart(settings, run);

  // The database; afterwards the choice's base location holds its path.
  settings.database.base_location = settings.control.base_location;
  ChooseDatabase(settings.database);

  // The database's own lines of the control file.
  ReadBaseOptions(settings);
  ReadExclusions(settings);

  if (settings.diskette_drive.empty()) AskDisketteDrive(settings);

  // Before anything is offered or deleted: SHELVER must get its command
  // line whole after each diskette.
  CheckShelverCommand(settings);
}

void SelectFiles(KxeSettings& settings, KxeRun& run) {
  if (!run.restart_marker.empty()) return;
  {
    FreshWorkFileGuard work_file(settings, run);
    // The database is locked only while it is read: SHELVER takes the lock
    // itself when it rewrites the catalog.
    const std::string dta = WithExtension(settings.database_path(), "DTA");
    filelock::DatabaseLock database_lock;
    HoldDatabase(database_lock, dta);
    // Opened as the selection opens it, which would stop without saying why.
    if (!hostfs::File::Open(dta, hostfs::OpenMode::kReadWrite))
      FatalStop(kDtaErrorMessage, HostReason(dta));
    RunSelection(settings, run);
    work_file.Done();
  }
  if (run.selected_count == 0) {
    run.discard_work_files = true;
    FatalStop("No files found !");
  }
}

std::string NotDeletedText(size_t count) {
  return std::to_string(count) + (count == 1 ? " chosen file was" : " chosen files were") +
         " not deleted (the ERROR lines say why)";
}

void RunKxe(const std::vector<std::string>& args) {
  KxeSettings settings;
  KxeRun run;
  StopRoutineGuard stop_routine(settings, run);
  StartKxe(args, settings, run);
  SelectFiles(settings, run);
  if (run.restart_marker.empty()) {
    OrderWorkFile(settings, run);
  } else if (!WorkFileInOrder(WorkFilePath(settings.control.temp_dir))) {
    OrderResumedWorkFile(settings, run);
  }
  ShowVolumeList(settings);
  DiskettePass(settings, run, diskette::HostDrives());
  // The normal end; a chosen file that was not deleted makes it exit 1.
  if (run.not_deleted > 0) FatalStop("", NotDeletedText(run.not_deleted), 1);
  FatalStop("");
}

}  // namespace kxp::kxe
