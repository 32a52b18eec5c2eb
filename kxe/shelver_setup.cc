#include "kxe/shelver_setup.h"

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/control_file.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp::kxe {
namespace {

constexpr int kParametersMax = 127;

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

void ResolveShelver(KxeSettings& settings) {
  if (settings.control.shelver_program.empty()) {
    std::optional<std::string> found = FindProgramFile("SHELVER.EXE");
    if (!found) FatalStop(kShelverNotFoundMessage);
    settings.control.shelver_program = *found;
  }

  std::string& base = settings.control.base_location;
  if (base.empty()) {
    std::string_view shlbase = Env("SHLBASE");
    // Whole or not at all: cut to fit, it would name another directory.
    if (const std::string problem = PathSettingProblem("SHLBASE", shlbase); !problem.empty())
      FatalStop(Text(problem));
    base = NormalizedDir(shlbase);
  }
  if (base.empty()) FatalStop(kNoBaseMessage);
  if (!hostfs::DirExists(base)) FatalStop(kBaseNotDirMessage);
  if (base.back() != '\\' && base.back() != ':') base.push_back('\\');

  Text parameters(TrimReportText(Env("SHELVER")));
  parameters.push_back(' ');
  parameters.append(TrimReportText(Env("SHLPARM")));
  settings.shelver_parameters.assign(TrimReportText(parameters.view()), kParametersMax);
}

}  // namespace kxp::kxe
