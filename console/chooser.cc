/*
 * Settles which database a run works on and prepares the screen for its messages. The switches
 * fill in a DatabaseChoice, and ChooseDatabase completes it from the given name, a directory
 * search or the pick list. Failures leave through FatalStop, so code after a call can count on a
 * settled path.
 */
#include "console/chooser.h"

#include "console/console.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"
#include "ui/picklist.h"

namespace kxp {
namespace {

constexpr const char* kDatabaseMask = "*.DTA";

// The pick list on the program's console.
class ConsolePickIo : public PickListIo {
 public:
  bool line_mode() override { return LineMode(); }
  std::optional<KeyCode> WaitKey() override { return kxp::WaitKey(); }
  void PrintLine(std::string_view text) override { kxp::PrintLine(Text(text)); }
  // Never returns nullopt: ReadLineInput ends the program itself when the input ends.
  std::optional<std::string> ReadLine() override { return ReadLineInput(Text::kCapacity).str(); }
};

}  // namespace

Text BaseNameOf(std::string_view p) {
  size_t sep = p.find_last_of("\\/:");
  std::string_view name = sep == std::string_view::npos ? p : p.substr(sep + 1);
  // The search starts behind the last separator, so the dot in "D:\A.B\NOEXT" does not cut the
  // name.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return Text(name);
}

bool ReadDatabaseSwitch(std::string_view p, Text& database_file, std::string& base_location) {
  if (p.starts_with("/BASE=")) {
    // The switch itself takes 6 characters, so lengths 7 to 14 leave a name of 1 to 8.
    if (p.size() < 7 || p.size() > 14) FatalStop(kBaseInvalidMessage);
    database_file = Text(p.substr(6, 8));
    database_file.append(".DTA");
    return true;
  }
  if (p.starts_with("/BASELOC=")) {
    const std::string_view dir = p.substr(9);
    // Whole or not at all: a cut one names another directory.
    if (const std::string problem = PathSettingProblem("/BASELOC=", dir); !problem.empty())
      FatalStop(Text(problem));
    base_location = NormalizedDir(dir);
    return true;
  }
  return false;
}

void HoldDatabase(filelock::DatabaseLock& lock, std::string_view dta_path) {
  if (std::optional<std::string> holder = lock.AcquireUnlessInUse(dta_path))
    FatalStop(filelock::kDatabaseInUseMessage, *holder);
}

void ChooseDatabase(DatabaseChoice& choice, const std::string& no_database_hint) {
  std::string& base = choice.base_location;
  // The file name is appended directly later on. An empty base and "D:" get no backslash, since
  // that would turn the current directory into the root.
  if (!base.empty() && base.back() != '\\' && base.back() != ':') base.push_back('\\');

  bool pick = false;
  if (choice.database_file.empty()) {
    // Ordinary files only: a directory named X.DTA is not a database.
    auto found = hostfs::ListDir(base, kDatabaseMask, /*with_dirs=*/false, /*with_hidden=*/true);
    if (found.empty()) {
      // A base location that cannot be listed says why, not how to start a
      // catalog there.
      const std::string dir = base.empty() ? std::string(".") : NormalizedDir(base);
      if (!hostfs::DirExists(dir))
        FatalStop("No databases found !", MissingReason(dir, /*want_dir=*/true));
      FatalStop("No databases found !", no_database_hint);
    }
    if (found.size() == 1) {
      choice.database_file.assign(found.back().name);
    } else {
      pick = true;
    }
  }

  if (!pick) {
    base += choice.database_file.view();
  } else {
    ConsolePickIo io;
    PickResult result = PickFile(base, kDatabaseMask, Screen(), io);
    if (result.status == kPickInitFailed) FatalStop("Error while init the picklist !");
    if (result.status != kPickChosen) FatalStop("Error on selection !");
    // The result is already the full path, so database_file stays empty after a pick.
    base = result.path;
    // Carries the pick list off the screen before the frame is drawn there.
    for (int i = 0; i < 21; ++i)
      Screen().ScrollUp(1, 5, kScreenCols, kScreenRows, Screen().text_attr());
  }

  choice.base_name = BaseNameOf(base);
  Screen().Frame(1, 5, kScreenCols, 22, kAttrCyan);
  // Stop texts now go below the frame, whose last row is 22; until here they appear on row 5.
  Console().stop_row = kStopRowAfterChoice;
  RefreshScreen();
}

}  // namespace kxp
