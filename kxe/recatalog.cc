#include "kxe/recatalog.h"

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

Text ShelverSwapPath(const Text& swap_dir) {
  Text path = swap_dir;
  path.append(kSwapFileName);
  return path;
}

}  // namespace kxp::kxe
