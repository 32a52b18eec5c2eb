#include "kxt/startup.h"

#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "common/chooser.h"
#include "common/control_file.h"
#include "kxt/command_line.h"
#include "kxt/settings.h"
#include "kxt/tape_loop.h"

namespace kxp::kxt {

KxtSettings& Settings() {
  static KxtSettings settings;
  return settings;
}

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

void ChooseKxtDatabase(KxtSettings& settings) {
  DatabaseChoice choice{settings.base_location, settings.database_file, {}};
  ChooseDatabase(choice);
  settings.base_location = choice.base_location;
  settings.database_file = choice.database_file;
  settings.base_name = choice.base_name;
  if (settings.volumes_only) {
    WriteAt(NextLine(1), 3, "KXT will only collect volumes and no internal files from the tape(s)",
            kAttrYellow);
    RefreshScreen();
  }
}

void RunKxt(const std::vector<std::string>& args) {
  // Step 1: the child runner (allocation failures already come back as
  // nullptr from the memory pool).
  childrun::PrepareChildRunner();
  childrun::HandOverTerminalToChildren();

  // Step 2: the screen, empty settings and the start time.
  KxtSettings& settings = Settings();
  settings = KxtSettings{};
  settings.start_time = Now();
  InitScreen(KxtConsoleProgram());

  // Step 3.
  ReadCommandLine(args, settings);

  // Step 4: the control file; its base location replaces /BASELOC=.
  {
    ControlSettings control;
    control.base_location = settings.base_location;
    ReadControlFile(CtlReader::kKxt, control);
    settings.base_location = control.base_location;
    settings.temp_dir = control.temp_dir;
    settings.swap_dir = control.swap_dir;
    settings.tape_program = control.tape_program;
    settings.shelver_program = control.shelver_program;
  }

  ChooseKxtDatabase(settings);  // Step 5.

  TapeLoop(settings);  // Step 6.

  // Step 7: the normal end of a run.
  FatalStop("");
}

}  // namespace kxp::kxt
