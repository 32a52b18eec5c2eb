#include "kxe/recatalog.h"

#include "childrun/childcmd.h"
#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "console/console.h"
#include "ui/screen.h"

namespace kxp::kxe {

void AddAutomaticSwitches(Text& parameters) {
  for (const char* sw : {"/CATALOG", "/NW", "/NP"}) {
    Text upper = parameters;
    UpperCase(upper);
    if (FindText(sw, upper) != 0) continue;
    Text added = parameters;
    added.push_back(' ');
    added.append(sw);
    parameters.assign(added.view(), kShelverParametersMax);
  }
}

Text ShelverCommandLine(const Text& program, const Text& parameters, const Text& base_options,
                        const Text& drive, const Text& base_name) {
  Text line = program;
  line.push_back(' ');
  line.append(parameters.view());
  line.push_back(' ');
  line.append(base_options.view());
  line.append(" /");
  line.append(CopyText(drive, 1, 2).view());
  line.append(" /F");
  line.append(base_name.view());
  return line;
}

void CheckShelverCommand(const KxeSettings& settings) {
  const Text& program = settings.control.shelver_program;
  if (FindText(" ", program) != 0) FatalStop(kShelverPathBlank);
  Text parameters = settings.shelver_parameters;
  if (!settings.manual) AddAutomaticSwitches(parameters);
  // Built in full (a Text would cut it at 255) to measure the arguments.
  const std::string arguments = " " + parameters.str() + " " + settings.base_options.str() + " /" +
                                CopyText(settings.diskette_drive, 1, 2).str() + " /F" +
                                settings.database.base_name.str();
  // Parameters cut at 127 (a switch cut short) never fit either.
  if (arguments.size() > childrun::kMaxCommandTail) FatalStop(kShelverCommandTooLong);
  if (static_cast<size_t>(program.length()) + arguments.size() > Text::kCapacity)
    FatalStop(kShelverPathTooLong);
}

Text ShelverSwapPath(const Text& swap_dir) { return FileInDir(swap_dir, kSwapFileName); }

Text ShelverBase(const Text& database_path) {
  const std::string_view path = database_path.view();
  const size_t sep = path.find_last_of("\\/:");
  return Text(sep == std::string_view::npos ? std::string_view() : path.substr(0, sep + 1));
}

namespace {

RecatalogOutcome OutcomeOf(int started, const childrun::ChildExit& exit) {
  if (started == childrun::kNoSwapSpace) return {false, "SHELVER not started, no swap space"};
  if (started != childrun::kChildEnded)
    return {false, "SHELVER not started, error " + std::to_string(started)};
  if (exit.signal != 0) return {false, "SHELVER ended by signal " + std::to_string(exit.signal)};
  if (exit.status != 0) return {false, "SHELVER exit status " + std::to_string(exit.status)};
  return {true, {}};
}

}  // namespace

RecatalogOutcome Recatalog(KxeSettings& settings, const std::string& drive_image) {
  childrun::ScreenAroundChild screen(kAttrLightGrey);
  if (!settings.manual) AddAutomaticSwitches(settings.shelver_parameters);
  const Text command = ShelverCommandLine(settings.control.shelver_program,
                                          settings.shelver_parameters, settings.base_options,
                                          settings.diskette_drive, settings.database.base_name);
  // The pass decides what a failed run means; the screen comes back first.
  childrun::ChildExit exit;
  childrun::ChildRunOptions options;
  options.exit = &exit;
  // The command line names only the database's base name.
  options.environment = {{"SHLBASE", ShelverBase(settings.database_path()).str()}};
  if (!drive_image.empty()) {
    options.environment.emplace_back(
        std::string("KXP_DRIVE_") +
            static_cast<char>(UpperCased(settings.diskette_drive.view())[0]),
        drive_image);
  }
  const int started = childrun::RunChild(command, /*use_interpreter=*/false,
                                         ShelverSwapPath(settings.control.swap_dir), options);
  screen.Restore();
  return OutcomeOf(started, exit);
}

}  // namespace kxp::kxe
