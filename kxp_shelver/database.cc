#include "kxp_shelver/database.h"

#include <vector>

#include "catalog/catalog_index.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "console/control_lines.h"
#include "platform/hostfs.h"
#include "platform/path_setting.h"

namespace kxp::kxpshelver {
namespace {

// The control file's lines: KXE's file, else KXP.CTL.
std::vector<ControlLine> ControlFileLines() {
  std::vector<ControlLine> out;
  std::optional<std::string> path = FindControlFile(CtlReader::kKxe);
  if (!path) return out;
  std::optional<std::vector<std::string>> lines =
      hostfs::ReadTextLines(*path, hostfs::kControlLineMax);
  if (!lines) return out;
  for (const std::string& raw : *lines) {
    if (std::optional<ControlLine> line = SplitControlLine(CtlReader::kKxe, raw)) {
      out.push_back(*line);
    }
  }
  return out;
}

// The database directory from the control file: its KXPSHELVERBASE line
// (the last one wins, as the reader takes them), whole.
std::optional<std::string> ControlFileBase() {
  std::optional<std::string> base;
  for (const ControlLine& line : ControlFileLines()) {
    if (line.key() == "KXPSHELVERBASE" && !line.whole_value.empty()) {
      base = line.whole_value;
    }
  }
  return base;
}

}  // namespace

std::optional<DatabasePaths> DatabaseFiles(const std::optional<std::string>& shlbase,
                                           const std::string& base_name, std::string* error) {
  const bool from_env = shlbase && !shlbase->empty();
  const std::optional<std::string> given = from_env ? shlbase : ControlFileBase();
  DatabasePaths paths;
  std::string& base = paths.base;
  if (given) {
    // The whole directory or none: a cut one names another.
    *error = PathSettingProblem(from_env ? "SHLBASE" : "KXPSHELVERBASE",
                                *given + "/" + base_name + ".DTA");
    if (!error->empty()) return std::nullopt;
    base = NormalizedDir(*given);
  }
  // A host path from $SHLBASE goes on with '/', a DOS one with '\'.
  if (!base.empty() && base.back() != '\\' && base.back() != ':' && base.back() != '/') {
    base +=
        base.find('\\') == std::string::npos && base.find('/') != std::string::npos ? '/' : '\\';
  }
  paths.dta = base + base_name + ".DTA";
  paths.sum = WithExtension(paths.dta, "SUM");
  return paths;
}

bool HashByControlFile() {
  bool hash = false;
  for (const ControlLine& line : ControlFileLines()) {
    if (line.key() == "KXPHASH") hash = line.words[1] == "ON";
  }
  return hash;
}

std::string IndexPath(const DatabasePaths& paths) {
  return catalog_index::IndexPathFor(hostfs::ToHostPath(paths.dta).value_or(paths.dta));
}

}  // namespace kxp::kxpshelver
