#include "kxt/tape_command.h"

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

Text TapeReportPath(const Text& temp_dir) { return FileInDir(temp_dir, kTapeReportName); }

Text TapeSwapPath(const Text& swap_dir) { return FileInDir(swap_dir, kTapeSwapName); }

Text TapeCommandLine(const Text& program_path, const Text& arguments, const Text& temp_dir) {
  Text line = program_path;
  line.push_back(' ');
  line.append(arguments.view().substr(0, kMaxArguments));
  line.append(" >");
  line.append(TapeReportPath(temp_dir).view());
  return line;
}

Text TapeRunInfo(const Text& program_path) {
  Text info = program_path;
  info.append(" executing, please wait ...");
  info.resize(info.length() < kMaxInfo ? info.length() : kMaxInfo);
  return info;
}

std::string TapeKeystrokes() {
  std::string keys;
  for (int i = 0; i < kKeyPairs; ++i) keys += "\r\n";
  return keys;
}

}  // namespace kxp::kxt
