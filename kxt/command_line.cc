#include "kxt/command_line.h"

#include "console/console.h"
#include "ui/editfield.h"

namespace kxp::kxt {
namespace {

// The value of /TAPENAME= or /TAPECOMM= (the switch is `prefix_length`
// characters), cut to `count`, with every '_' turned into a blank. It goes
// into the catalog, so it is code page 437 like the text typed at the
// prompts; a value that is not UTF-8 throughout is taken byte for byte.
Text CatalogValue(const std::string& arg, size_t prefix_length, int16_t count) {
  std::string_view raw = std::string_view(arg).substr(prefix_length);
  int refused = 0;
  std::string converted = Utf8ToCp437(raw, &refused);
  Text value;
  value.assign(refused == 0 ? std::string_view(converted) : raw, count);
  UpperCase(value);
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
    } else if (ReadDatabaseSwitch(UpperCased(arg), settings.database.database_file,
                                  settings.control.base_location)) {
    } else if (param == "/NOFILES") {
      settings.volumes_only = true;
    } else if (param.view().starts_with("/TAPENAME=")) {
      settings.single_tape_label = CatalogValue(arg, 10, 11);
    } else if (param.view().starts_with("/TAPECOMM=")) {
      settings.single_tape_comment = CatalogValue(arg, 10, 40);
    } else {
      Text message = kInvalidParameterMessage;
      message.append(param.view());
      FatalStop(message);
    }
  }
}

}  // namespace kxp::kxt
