#include "kxt/command_line.h"

#include "common/console.h"

namespace kxp::kxt {
namespace {

bool StartsWith(const Text& text, std::string_view prefix) { return text.view().substr(0, prefix.size()) == prefix; }

// The value after a switch, with every '_' turned into a blank.
Text BlankedValue(const Text& param, int16_t index, int16_t count) {
  Text value = CopyText(param, index, count);
  ReplaceChar(value, '_', ' ', 1, 255);
  return value;
}

}  // namespace

void ReadCommandLine(const std::vector<std::string>& args, KxtSettings& settings) {
  for (const std::string& arg : args) {
    Text param;
    param.assign(arg, 127);
    UpperCase(param);
    if (param == "?" || param == "/?" || param == "H" || param == "/H") {
      FatalStop("?");
    } else if (StartsWith(param, "/BASE=")) {
      if (param.length() < 7 || param.length() > 14) FatalStop(kBaseInvalidMessage);
      settings.database_file = CopyText(param, 7, 8);
      settings.database_file.append(".DTA");
    } else if (StartsWith(param, "/BASELOC=")) {
      settings.base_location = NormalizeDir(CopyText(param, 10, 68));
    } else if (param == "/NOFILES") {
      settings.volumes_only = true;
    } else if (StartsWith(param, "/TAPENAME=")) {
      settings.single_tape_label = BlankedValue(param, 11, 11);
    } else if (StartsWith(param, "/TAPECOMM=")) {
      settings.single_tape_comment = BlankedValue(param, 11, 40);
    } else {
      Text message = kInvalidParameterMessage;
      message.append(param.view());
      FatalStop(message);
    }
  }
}

}  // namespace kxp::kxt
