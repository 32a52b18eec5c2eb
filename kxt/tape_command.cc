/*
 * Builds the strings around one run of the tape program: its arguments, the redirected command
 * line, the file paths beside it, and the texts shown before and after. TapeCommandLine takes its
 * target from TapeReportPath, so a reader that uses the same function with the same temp directory
 * finds the report. The functions keep no state between calls.
 */
#include "kxt/tape_command.h"

#include "ui/editfield.h"

namespace kxp::kxt {

namespace {

constexpr int kMaxArguments = 127;
constexpr int kMaxInfo = 70;
constexpr int kKeyPairs = 7;

}  // namespace

Text VolumeListArguments() { return Text("SEARCH /P /S"); }

Text VolumeContentsArguments(int volume) {
  Text args("SEARCH \\*.* /P /S /V=");
  args.append(std::to_string(volume));
  return args;
}

std::string TapeReportPath(std::string_view temp_dir) {
  return FileInDir(temp_dir, kTapeReportName);
}

std::string TapeSwapPath(std::string_view swap_dir) { return FileInDir(swap_dir, kTapeSwapName); }

std::string FullListingPath(std::string_view temp_dir) {
  return FileInDir(temp_dir, kFullListingName);
}

std::string TapeCommandLine(std::string_view program_path, const Text& arguments,
                            std::string_view temp_dir) {
  std::string line(program_path);
  line += ' ';
  line += arguments.view().substr(0, kMaxArguments);
  line += " >";
  line += TapeReportPath(temp_dir);
  return line;
}

Text TapeRunInfo(std::string_view program_path) {
  Text info(program_path);
  info.append(" executing, please wait ...");
  info.resize(info.length() < kMaxInfo ? info.length() : kMaxInfo);
  return info;
}

std::string TapeKeystrokes() {
  std::string keys;
  for (int i = 0; i < kKeyPairs; ++i) keys += "\r\n";
  return keys;
}

std::optional<Text> TapeExitInfo(int status, int signal) {
  // The signal is tested first, so a run with both values set is reported by its signal.
  if (signal != 0) return Text("Tape-program ended by signal " + std::to_string(signal));
  if (status != 0) return Text("Tape-program exit code " + std::to_string(status));
  return std::nullopt;
}

std::vector<Text> TapeErrorLines(std::string_view error_output, int max_lines) {
  std::vector<Text> lines;
  while (!error_output.empty()) {
    size_t end = error_output.find('\n');
    std::string line = Utf8ToCp437(error_output.substr(0, end), nullptr);
    // Without a further newline `end` is npos: the rest was taken above and the view is emptied
    // here, which ends the loop.
    error_output.remove_prefix(end == std::string_view::npos ? error_output.size() : end + 1);
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const Text shown(TrimReportText(line));
    if (!shown.empty()) lines.push_back(shown);
  }
  // Cut only after blank lines are dropped, so seven lines with text and a limit of 5 lose the
  // first two.
  if (static_cast<int>(lines.size()) > max_lines)
    lines.erase(lines.begin(), lines.end() - max_lines);
  return lines;
}

}  // namespace kxp::kxt
