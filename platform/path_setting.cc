/*
 * Measures the whole path first, then each name in it, and reports the first limit passed.
 */
#include "platform/path_setting.h"

namespace kxp {

std::string PathSettingProblem(std::string_view setting, std::string_view path) {
  std::string problem(setting);
  if (path.size() > kHostPathMax) {
    return problem + ": path longer than " + std::to_string(kHostPathMax) + " bytes";
  }
  size_t name = 0;
  for (char c : path) {
    // Either separator restarts the count: "C:\ab" has names of 2 and 2.
    name = c == '/' || c == '\\' ? 0 : name + 1;
    if (name > kHostNameMax) {
      return problem + ": name longer than " + std::to_string(kHostNameMax) + " bytes in the path";
    }
  }
  return {};
}

}  // namespace kxp
