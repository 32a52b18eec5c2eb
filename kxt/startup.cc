#include "kxt/startup.h"

#include "childrun/childrun.h"
#include "common/chooser.h"
#include "common/control_file.h"
#include "kxt/command_line.h"
#include "kxt/settings.h"
#include "kxt/tape_loop.h"
#include "platform/filelock.h"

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

namespace {

// Child programs get the terminal in its normal state and the keys placed
// in the type-ahead buffer as their first input.
void HandOverTerminalToChildren() {
  childrun::ChildTerminalHooks hooks;
  hooks.before_child = [] { SuspendConsole(); };
  hooks.after_child = [] { ResumeConsole(); };
  hooks.take_type_ahead = [] {
    std::string bytes;
    for (const KeyStroke& k : TakeTypeAhead()) bytes.push_back(static_cast<char>(k.code));
    return bytes;
  };
  childrun::SetChildTerminalHooks(std::move(hooks));
}

}  // namespace

void RunKxt(const std::vector<std::string>& args) {
  // Step 1: the child runner (allocation failures already come back as
  // nullptr from the memory pool).
  childrun::PrepareChildRunner();
  HandOverTerminalToChildren();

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

  // Step 5: the database; afterwards the base location holds its path.
  {
    DatabaseChoice choice{settings.base_location, settings.database_file, {}};
    ChooseDatabase(choice, settings.volumes_only);
    settings.base_location = choice.base_location;
    settings.database_file = choice.database_file;
    settings.base_name = choice.base_name;
  }

  // Held for the whole run (a FatalStop unwinds through it): no other
  // program may rewrite or convert the database meanwhile. A DTA file that
  // cannot be opened is reported where the tape's update opens it.
  filelock::DatabaseLock database_lock;
  filelock::LockOutcome locked = database_lock.Acquire(settings.base_location.view());
  if (locked.status == filelock::LockStatus::kInUse)
    FatalStop(filelock::kDatabaseInUseMessage, locked.reason);

  TapeLoop(settings, &database_lock);  // Step 6.

  // Step 7: the normal end of a run.
  FatalStop("");
}

}  // namespace kxp::kxt
