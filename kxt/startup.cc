#include "kxt/startup.h"

#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "console/chooser.h"
#include "console/control_file.h"
#include "kxt/command_line.h"
#include "kxt/settings.h"
#include "kxt/tape_loop.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxt {

std::vector<std::string> KxtUsageText() {
  std::vector<std::string> lines = {
      "Format : KXT {/BASE=nnnnnnnn} {/BASELOC=lllll} {/NOFILES}",
      "             {/TAPENAME=vvvvv} {/TAPECOMM=ccccc}",
      "",
      "Where  : /BASE=nnnnnnnn      name of the SHELVER <tm> database",
      "         /BASELOC=llllll     directory containing the database",
      "",
      "         /NOFILES            will force KXT only to read main volumes",
      "         /TAPENAME=vvvvv     name of the single tape to be cataloged",
      "         /TAPECOMM=ccccc     summary comment for this tape",
      "",
  };
  for (std::string& line : lines)
    if (!line.empty()) line.resize(73, ' ');
  return lines;
}

ConsoleProgram KxtConsoleProgram() { return {kKxtTitle, KxtUsageText(), std::nullopt}; }

std::string NoCatalogHint(std::string_view base_location) {
  const std::string where =
      base_location.empty() ? "the current directory" : std::string(base_location);
  return "no catalog database (*.DTA) in " + where +
         ".\n  Start one with an empty NAME.DTA and NAME.SUM there, for example:\n"
         "    touch TAPES.DTA TAPES.SUM && kxt /BASE=TAPES\n"
         "  or catalogue a mounted medium into a new one with kxp-shelver:\n"
         "    KXP_DRIVE_A=/media/disk SHLBASE=. kxp-shelver /CATALOG /A: /FDISKS";
}

void ChooseKxtDatabase(KxtSettings& settings) {
  // The control file's base location (or /BASELOC=) is where the choice
  // looks; afterwards the choice holds the database path.
  settings.database.base_location = settings.control.base_location;
  ChooseDatabase(settings.database, NoCatalogHint(settings.database.base_location));
  // The DTA file's name as on disk, so that the SUM name derived from it
  // finds the SUM file of the same spelling (docs/PLATFORM.md, case rule).
  settings.database.base_location = hostfs::WithDiskName(settings.database.base_location);
  if (settings.volumes_only) {
    WriteAt(NextLine(1), 3, "KXT will only collect volumes and no internal files from the tape(s)",
            kAttrYellow);
    RefreshScreen();
  }
}

KxtSettings StartKxt(const std::vector<std::string>& args) {
  // The child runner first (allocation failures already come back as
  // nullptr from the memory pool).
  childrun::PrepareChildRunner();
  childrun::HandOverTerminalToChildren();

  // The screen, empty settings and the start time.
  KxtSettings settings;
  settings.start_time = Now();
  InitScreen(KxtConsoleProgram());

  // The command line, then the control file (whose base location wins),
  // then the database.
  ReadCommandLine(args, settings);
  ReadControlFile(CtlReader::kKxt, settings.control);
  ChooseKxtDatabase(settings);
  return settings;
}

void RunKxt(const std::vector<std::string>& args) {
  const KxtSettings settings = StartKxt(args);
  // Held for the whole run (a FatalStop unwinds through it): no other
  // program may rewrite or convert the database meanwhile. A DTA file that
  // cannot be opened is reported where the tape's update opens it.
  filelock::DatabaseLock database_lock;
  HoldDatabase(database_lock, settings.database_path());
  const bool all_updated = TapeLoop(settings, &database_lock);
  // The normal end of a run; a script can tell from the exit code
  // that a tape of the run got no update.
  FatalStop("", /*host_reason=*/"", all_updated ? 0 : 1);
}

}  // namespace kxp::kxt
