/*
 * Builds SHELVER's command line, checks at start-up that it will fit, and runs it after a
 * diskette's deletions. CheckShelverCommand measures the same pieces that ShelverCommandLine later
 * joins, so the two must change together. Recatalog runs the child with the screen saved around it
 * and reports the result as an outcome instead of stopping, leaving the decision to its caller.
 */
#include "kxe/recatalog.h"

#include "childrun/childcmd.h"
#include "childrun/childrun.h"
#include "childrun/console_handover.h"
#include "console/console.h"
#include "ui/screen.h"

namespace kxp::kxe {

void AddAutomaticSwitches(Text& parameters) {
  for (const char* sw : {"/CATALOG", "/NW", "/NP"}) {
    // Upper-cased anew for each switch, since the one before may have been appended. Only this
    // copy is changed; the parameters keep their case.
    Text upper = parameters;
    UpperCase(upper);
    if (FindText(sw, upper) != 0) continue;
    Text added = parameters;
    added.push_back(' ');
    added.append(sw);
    // The cut can fall inside a switch: 120 characters leave room only for " /CATAL".
    parameters.assign(added.view(), kShelverParametersMax);
  }
}

std::string ShelverCommandLine(std::string_view program, const Text& parameters,
                               const Text& base_options, const Text& drive, const Text& base_name) {
  std::string line(program);
  line += ' ';
  line += parameters.view();
  line += ' ';
  line += base_options.view();
  line += " /";
  // Drops the backslash: "A:\" becomes "/A:".
  line += CopyText(drive, 1, 2).view();
  line += " /F";
  line += base_name.view();
  return line;
}

void CheckShelverCommand(const KxeSettings& settings) {
  const std::string& program = settings.control.shelver_program;
  if (program.find(' ') != std::string::npos) FatalStop(kShelverPathBlank);
  // A copy, so the check leaves the settings as they were and Recatalog adds the switches itself.
  Text parameters = settings.shelver_parameters;
  if (!settings.manual) AddAutomaticSwitches(parameters);
  // Built in full (a Text would cut it at 255) to measure the arguments.
  const std::string arguments = " " + parameters.str() + " " + settings.base_options.str() + " /" +
                                CopyText(settings.diskette_drive, 1, 2).str() + " /F" +
                                settings.database.base_name.str();
  // Parameters cut at 127 (a switch cut short) never fit either.
  if (arguments.size() > childrun::kMaxCommandTail) FatalStop(kShelverCommandTooLong);
}

std::string ShelverSwapPath(std::string_view swap_dir) {
  return FileInDir(swap_dir, kSwapFileName);
}

std::string ShelverBase(std::string_view path) {
  const size_t sep = path.find_last_of("\\/:");
  // A bare file name has no separator and gives an empty base.
  return std::string(sep == std::string_view::npos ? std::string_view() : path.substr(0, sep + 1));
}

namespace {

RecatalogOutcome OutcomeOf(int started, const childrun::ChildExit& exit) {
  if (started == childrun::kNoSwapSpace) return {false, "SHELVER not started, no swap space"};
  // The exit record means something only once the child has run to its end, so the start result is
  // judged first.
  if (started != childrun::kChildEnded)
    return {false, "SHELVER not started, error " + std::to_string(started)};
  if (exit.signal != 0) return {false, "SHELVER ended by signal " + std::to_string(exit.signal)};
  if (exit.status != 0) return {false, "SHELVER exit status " + std::to_string(exit.status)};
  return {true, {}};
}

}  // namespace

RecatalogOutcome Recatalog(KxeSettings& settings, const std::string& drive_image) {
  childrun::ScreenAroundChild screen(kAttrLightGrey);
  // Changes the caller's settings. On the next diskette the switches are found and not added
  // again.
  if (!settings.manual) AddAutomaticSwitches(settings.shelver_parameters);
  const std::string command = ShelverCommandLine(
      settings.control.shelver_program, settings.shelver_parameters, settings.base_options,
      settings.diskette_drive, settings.database.base_name);
  // The pass decides what a failed run means; the screen comes back first.
  childrun::ChildExit exit;
  childrun::ChildRunOptions options;
  options.exit = &exit;
  // The command line names only the database's base name.
  options.environment = {{"SHLBASE", ShelverBase(settings.database_path())}};
  // An image adds one more variable, named after the drive's upper-cased letter: "a:\" gives
  // KXP_DRIVE_A.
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
