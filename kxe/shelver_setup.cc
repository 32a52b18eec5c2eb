#include "kxe/shelver_setup.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/console.h"
#include "platform/hostfs.h"

namespace kxp::kxe {
namespace {

constexpr int kBaseMax = 79;
constexpr int kParametersMax = 127;

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// A relative hit (the current directory) made absolute.
std::string Absolute(const std::string& host_path) {
  if (!host_path.empty() && host_path[0] == '/') return host_path;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(host_path, ec);
  return ec ? host_path : abs.lexically_normal().string();
}

}  // namespace

void ResolveShelver(KxeSettings& settings) {
  if (settings.shelver_program.empty()) {
    auto found = hostfs::FindFile("SHELVER.EXE");
    if (!found) FatalStop(kShelverNotFoundMessage);
    std::string path = Absolute(*found);
    // A path cut to fit would name another file.
    if (path.size() > static_cast<size_t>(Text::kCapacity)) FatalStop(kShelverNotFoundMessage);
    settings.shelver_program = Text(path);
  }

  Text& base = settings.base_location;
  if (base.empty()) {
    std::string_view shlbase = Env("SHLBASE");
    // Cut to fit, it would name another directory.
    if (shlbase.size() > static_cast<size_t>(kBaseMax)) FatalStop(kBaseNotDirMessage);
    base = NormalizeDir(Text(shlbase));
  }
  if (base.empty()) FatalStop(kNoBaseMessage);
  if (!hostfs::DirExists(base.view())) FatalStop(kBaseNotDirMessage);
  if (base.back() != '\\' && base.back() != ':') base.push_back('\\');

  Text parameters(TrimReportText(Env("SHELVER")));
  parameters.push_back(' ');
  parameters.append(TrimReportText(Env("SHLPARM")));
  settings.shelver_parameters.assign(TrimReportText(parameters.view()), kParametersMax);
}

}  // namespace kxp::kxe
