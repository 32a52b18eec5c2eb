#include "console/control_file.h"

#include <unistd.h>

#include <string>

#include "console/console.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp {
namespace {

// The longest work file name put in the temp and swap directories
// ("KXE$$$$$.JNN"), which the directory's limit leaves room for.
constexpr size_t kWorkFileNameMax = 12;

[[noreturn]] void Stop(const Text& key, const char* what, const std::string& host_reason = "") {
  Text message = key;
  message.append(what);
  FatalStop(message, host_reason);
}

// A path value whole or not at all: a cut one would name another file.
void CheckPath(const Text& key, std::string_view path) {
  if (const std::string problem = PathSettingProblem(key.view(), path); !problem.empty())
    FatalStop(Text(problem));
}

// Temp and swap directories: a '\' is added unless the value ends in ':'
// or '\'; the directory must exist.
std::string HoldDirectory(const Text& key, const std::string& value) {
  if (value.empty()) Stop(key, " no directory");
  // With its separator, so that the work files land in it and not beside
  // it under longer names.
  std::string held = value;
  if (held.back() != ':' && held.back() != '\\') held.push_back('\\');
  CheckPath(key, held + std::string(kWorkFileNameMax, 'X'));
  const std::string dir = NormalizedDir(held);
  if (!hostfs::DirExists(dir))
    Stop(key, " directory not found", MissingReason(dir, /*want_dir=*/true));
  return held;
}

std::string HoldProgram(const Text& key, const std::string& value, const char* missing) {
  if (value.empty()) Stop(key, missing);
  // Never cut: a cut path names another file (or none, and the stop would
  // blame a program that exists).
  CheckPath(key, value);
  if (!hostfs::FileExists(value))
    Stop(key, " program not found", MissingReason(value, /*want_dir=*/false));
  return value;
}

void ApplyAgeLimit(const Text& key, const Text& value, ControlSettings& settings,
                   const CalendarDate& today) {
  if (value.empty()) Stop(key, " no date");
  const bool relative = value.at(1) == '-';
  // A "mmyy" value of the wrong length stops even when the line is skipped.
  if (!relative && value.length() != 4) Stop(key, " date invalid");
  if (settings.age_month != 0 || settings.age_year != 0) return;
  if (relative) {
    auto limit = MonthsBackLimit(value.view().substr(1), today);
    if (!limit) Stop(key, " date invalid");
    settings.age_month = limit->month;
    settings.age_year = limit->year;
    return;
  }
  auto month = ParseAgeNumber(value.view().substr(0, 2));
  auto yy = ParseAgeNumber(value.view().substr(2, 2));
  if (!month || !yy) Stop(key, " date invalid");
  settings.age_month = *month;
  settings.age_year = static_cast<uint16_t>(1900 + *yy);
}

void ApplyLine(CtlReader reader, std::string_view raw, const ControlLine& line,
               ControlSettings& settings, const CalendarDate& today) {
  const Text& key = line.key();
  const Text& value = line.words[1];
  // A path is the whole word, not the one cut to 127.
  const std::string& path = line.whole_value;
  const bool kxt = reader == CtlReader::kKxt;
  if (key == "KXPTEMPDIRECTORY") {
    settings.temp_dir = HoldDirectory(key, path);
  } else if (key == "KXPSWAPDIRECTORY") {
    settings.swap_dir = HoldDirectory(key, path);
  } else if (key == "KXPSHELVERBASE") {
    if (path.empty()) Stop(key, " no directory");
    CheckPath(key, path);
    settings.base_location = NormalizedDir(path);
  } else if (key == "KXPSHELVERPROG") {
    settings.shelver_program = HoldProgram(key, path, " no path to SHELVER.EXE");
  } else if (kxt && key == "TAPEPROGRAMPATH") {
    settings.tape_program = HoldProgram(key, path, " no path");
  } else if (!kxt && key == "TOOLDFILES") {
    ApplyAgeLimit(key, value, settings, today);
  } else if (key == "KXPHASH") {
    // kxp-shelver's: whether its catalogues hash every file.
  } else if (key == "BASEOPTIONS" || key == "BASEDRIVE" || (!kxt && key == "EXCLUDEFILE")) {
    // Per-database lines: KXE reads them once the database is chosen.
  } else {
    Text message = "Invalid option in CTL file *";
    message.append(raw);
    message.append("*");
    FatalStop(message);
  }
}

// The current directory as a DOS path with a trailing '\', when it lies on
// the current drive; empty otherwise (empty means the same place).
std::string CurrentDosDir() {
  std::string result;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return result;
  std::string cwd = buf;
  const char drive = hostfs::CurrentDrive();
  auto root = hostfs::DriveRoot(drive);
  if (!root) return result;
  std::string base = *root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The part below the drive's root, beginning with '/' (empty at the root).
  std::string_view rest;
  if (base == "/") {
    rest = cwd;
  } else if (cwd.size() > base.size() && cwd.compare(0, base.size(), base) == 0 &&
             cwd[base.size()] == '/') {
    rest = std::string_view(cwd).substr(base.size());
  } else if (cwd != base) {
    return result;
  }
  result.push_back(drive);
  result.push_back(':');
  for (char c : rest) result.push_back(c == '/' ? '\\' : c);
  if (result.back() != '\\') result.push_back('\\');
  return result;
}

}  // namespace

CalendarDate Today() {
  const LocalTime now = Now();
  return CalendarDate{now.year, now.month, now.day};
}

void ApplyControlLines(CtlReader reader, const std::vector<std::string>& lines,
                       ControlSettings& settings, const CalendarDate& today) {
  for (const std::string& raw : lines) {
    auto line = SplitControlLine(reader, raw);
    if (line) ApplyLine(reader, raw, *line, settings, today);
  }
}

void ApplyControlDefaults(CtlReader reader, ControlSettings& settings) {
  if (reader == CtlReader::kKxt) {
    if (settings.tape_program.empty()) {
      std::optional<std::string> found = FindProgramFile("TAPE.EXE");
      if (!found) FatalStop("TAPE.EXE not found on DOS-path");
      // The command line is split into words at blanks; the interpreter
      // still finds a TAPE.EXE on PATH by its bare name.
      settings.tape_program = found->find(' ') == std::string::npos ? *found : "TAPE.EXE";
    }
    return;
  }
  if (!settings.read_to_end) return;
  if (settings.age_year == kAgeLimitOffMark) {
    settings.age_month = 0;
    settings.age_year = 0;
  }
  if (settings.temp_dir.empty()) settings.temp_dir = CurrentDosDir();
}

void ReadControlFile(CtlReader reader, ControlSettings& settings, const CalendarDate& today) {
  settings.control_path.clear();
  settings.read_to_end = false;
  if (auto path = FindControlFile(reader)) {
    settings.control_path = *path;
    // A file that cannot be opened counts as no file, and a read error as
    // its end, without a message: the lines read so far take effect.
    hostfs::TextFileLines text = hostfs::ReadTextFile(*path, hostfs::kControlLineMax);
    ApplyControlLines(reader, text.lines, settings, today);
    settings.read_to_end = text.opened && !text.read_error;
  }
  ApplyControlDefaults(reader, settings);
}

}  // namespace kxp
