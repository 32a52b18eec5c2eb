/*
 * Applies the control-file lines tied to one catalog database to the settings, and writes new
 * exclusion lines in the same form. Each pass works out the chosen database's file name from the
 * settings, so the database must be chosen first. It then splits every line, checks those with its
 * keys and stores the ones whose base word matches. AddExclusion goes the other way: it derives a
 * pattern from a file name, builds a line that ApplyExclusionLines can read back, and appends it
 * to the file at settings.control_path.
 */
#include "kxe/database_lines.h"

#include <new>

#include "console/console.h"
#include "console/control_file.h"
#include "kxe/command_line.h"
#include "platform/hostfs.h"

namespace kxp::kxe {
namespace {

constexpr int kOptionsMax = 127;

// Lines of the file the start-up reading found (searched again, as the
// start-up reading searches); a read error ends them, without a message.
std::vector<std::string> ControlFileLines() {
  // Read afresh on each call, so the two passes do not share a copy of the lines.
  auto path = FindControlFile(CtlReader::kKxe);
  if (!path) return {};
  return hostfs::ReadTextFile(*path).lines;
}

// Compares without changing case: both sides must already be upper-cased. "ARCHIVE" becomes
// "ARCHIVE.DTA", while "ARC" does not match it.
bool Applies(const Text& base_word, const Text& database_file) {
  Text name = base_word;
  name.append(".DTA");
  return name == database_file;
}

// Declared noreturn so that the failure cases in AddExclusion need no break.
[[noreturn]] void StopWithPath(const char* what, const std::string& path) {
  Text message = what;
  message.append(path);
  FatalStop(message);
}

}  // namespace

Text DatabaseFileName(const KxeSettings& settings) {
  std::string_view path = settings.database_path();
  // The colon counts as a separator for paths without a directory: "A:MAIN.DTA" gives "MAIN.DTA".
  // With no separator the whole path is the name.
  size_t sep = path.find_last_of("\\/:");
  Text name(sep == std::string_view::npos ? path : path.substr(sep + 1));
  UpperCase(name);
  return name;
}

void ApplyBaseOptionLines(const std::vector<std::string>& lines, KxeSettings& settings) {
  const Text database_file = DatabaseFileName(settings);
  for (const std::string& raw : lines) {
    auto line = SplitControlLine(CtlReader::kKxe, raw);
    if (!line) continue;
    const Text& base = line->words[1];
    const Text& value = line->words[2];
    if (line->key() == "BASEOPTIONS") {
      if (base.empty()) FatalStop("No base-name on BASEOPTIONS option");
      if (value.empty()) FatalStop("No options on BASEOPTIONS option");
      if (Applies(base, database_file)) {
        // Blanks are written as '_' on the line.
        settings.base_options.assign(TrimReportText(value.view()), kOptionsMax);
        // Done after the trimming, so blanks made from '_' are not trimmed away. Since assign
        // replaces the text, the last applying BASEOPTIONS line wins, unlike BASEDRIVE.
        ReplaceChar(settings.base_options, '_', ' ', 1, 255);
      }
    } else if (line->key() == "BASEDRIVE") {
      if (base.empty()) FatalStop("No base-name on BASEDRIVE option");
      if (value.empty()) FatalStop("No drive on BASEDRIVE option");
      if (value.at(1) < 'A' || value.at(1) > 'Z') FatalStop("Invalid drive on BASEDRIVE option");
      // /DRIVE= and the first applying line win.
      if (Applies(base, database_file) && settings.diskette_drive.empty()) {
        // Only the first character counts: "BX" gives "B:\".
        settings.diskette_drive = CopyText(value, 1, 1);
        settings.diskette_drive.append(":\\");
      }
    }
  }
}

void ApplyExclusionLines(const std::vector<std::string>& lines, KxeSettings& settings) {
  const Text database_file = DatabaseFileName(settings);
  for (const std::string& raw : lines) {
    auto line = SplitControlLine(CtlReader::kKxe, raw);
    if (!line || !(line->key() == "EXCLUDEFILE")) continue;
    const Text& base = line->words[1];
    const Text& mask = line->words[2];
    if (base.empty()) FatalStop("No base-name on EXCLUDEFILE option");
    if (mask.empty()) FatalStop("No file-name on EXCLUDEFILE option");
    // Placed after the checks, so that a faulty line for another database still stops the run.
    if (!(base == "*") && !Applies(base, database_file)) continue;
    Text entry;
    entry.assign(mask.view(), kMaskLength);
    try {
      settings.exclusions.push_back(entry);
    } catch (const std::bad_alloc&) {
      FatalStop("EXCLUDEFILES");
    }
    // Set only once an entry is stored; lines for other databases leave it false.
    settings.exclusion_list_present = true;
  }
}

void ReadBaseOptions(KxeSettings& settings) { ApplyBaseOptionLines(ControlFileLines(), settings); }

void ReadExclusions(KxeSettings& settings) { ApplyExclusionLines(ControlFileLines(), settings); }

Text ExclusionPattern(const Text& name) {
  std::string_view n = name.view();
  size_t dot = n.rfind('.');
  Text pattern;
  // A '\' after the last dot means that the dot belongs to a directory: "A.B\C" gives "A.B\C.*",
  // not "A.*".
  if (dot != std::string_view::npos && n.find('\\', dot) == std::string_view::npos) {
    pattern.assign(n.substr(0, dot + 1));
    pattern.push_back('*');
  } else {
    pattern.assign(n);
    pattern.append(".*");
  }
  // The cut can take the added ending with it: a 12-character name without a dot stays as it is
  // and loses its ".*".
  pattern.resize(pattern.length() < kMaskLength ? pattern.length() : kMaskLength);
  // A catalogued name is outside input: a line end or Ctrl-Z in it would
  // break the control file's lines. "?" still matches that character.
  for (int i = 1; i <= pattern.length(); ++i) {
    const auto c = static_cast<unsigned char>(pattern.at(i));
    if (c < 0x20 || c == 0x7F) pattern.at(i) = '?';
  }
  return pattern;
}

Text ExclusionLine(const Text& base_name, const Text& name) {
  Text line = "KXE ExcludeFile ";
  Text base = base_name;
  // Fills short names with blanks and leaves longer ones whole, as a cut name would no longer
  // match its database.
  if (base.length() < 8) base.resize(8);
  line.append(base.view());
  line.push_back(' ');
  line.append(ExclusionPattern(name).view());
  return line;
}

void AddExclusion(KxeSettings& settings, KxeRun& run, const Text& name) {
  // The database's file name without its ".DTA".
  Text base = DatabaseFileName(settings);
  // "ARCHIVE.DTA" has 11 characters and keeps 7; a name of 4 or fewer becomes empty instead of
  // getting a negative length.
  base.resize(base.length() > 4 ? base.length() - 4 : 0);
  const std::string& path = settings.control_path;
  switch (hostfs::AppendTextLine(path, ExclusionLine(base, name).view())) {
    case hostfs::AppendOutcome::kCreated:
      // Not reset by later appends, so it tells whether this run created the file.
      run.control_file_created = true;
      break;
    case hostfs::AppendOutcome::kAppended:
      break;
    case hostfs::AppendOutcome::kOpenFailed:
      StopWithPath("Unable to create ", path);
    case hostfs::AppendOutcome::kWriteFailed:
      StopWithPath("Unable to write ", path);
    case hostfs::AppendOutcome::kCloseFailed:
      StopWithPath("Unable to close ", path);
  }
}

}  // namespace kxp::kxe
