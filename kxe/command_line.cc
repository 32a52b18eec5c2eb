/*
 * Walks the arguments once, in order, and puts each into the settings: help stops at once, a known
 * switch sets its fields, and whatever is left becomes a mask. An error in one argument therefore
 * hides those after it. The code relies on FatalStop not returning, since parsed values are
 * dereferenced right after their checks.
 */
#include "kxe/command_line.h"

#include "console/console.h"
#include "console/control_file.h"

namespace kxp::kxe {
namespace {

constexpr int kArgumentMax = 127;

void ReadAgeLimit(const Text& param, KxeSettings& settings) {
  // Skips the 7 characters of "/TOOLD=".
  std::string_view rest = param.view().substr(7);
  if (rest == "-") {
    // No age limit in this run: TOOLDFILES is skipped, and the mark turns
    // into 0/0 once the control file has been read.
    settings.age_limit.year = kAgeLimitOffMark;
    return;
  }
  if (rest.starts_with('-')) {
    auto limit = MonthsBackLimit(rest.substr(1), Today());
    if (!limit) FatalStop(kMonthsBackInvalidMessage);
    settings.age_limit = *limit;
    return;
  }
  if (rest.size() != 4) FatalStop(kMmyyFormatMessage);
  auto month = ParseAgeNumber(rest.substr(0, 2));
  if (!month) FatalStop(kMmyyMonthMessage);
  auto yy = ParseAgeNumber(rest.substr(2, 2));
  if (!yy) FatalStop(kMmyyYearMessage);
  // No range test on the month: 00 means no age limit.
  settings.age_limit = MonthYear{*month, static_cast<uint16_t>(1900 + *yy)};
}

}  // namespace

void ReadCommandLine(const std::vector<std::string>& args, KxeSettings& settings) {
  for (const std::string& arg : args) {
    // The cut copy serves the tests below except the database switches, which get the whole
    // argument so that a long location is not shortened.
    Text param;
    param.assign(arg, kArgumentMax);
    UpperCase(param);
    const std::string_view p = param.view();
    if (p == "?" || p == "/?" || p == "H" || p == "/H") {
      FatalStop("?");
    } else if (p.starts_with("/TOOLD=")) {
      ReadAgeLimit(param, settings);
    } else if (ReadDatabaseSwitch(UpperCased(arg), settings.database.database_file,
                                  settings.control.base_location)) {
    } else if (p.starts_with("/DRIVE=")) {
      // 7 characters of switch and exactly one for the drive: "/DRIVE=B" gives "B:\".
      if (p.size() != 8) FatalStop(kDriveInvalidMessage);
      settings.diskette_drive = CopyText(param, 8, 1);
      settings.diskette_drive.append(":\\");
    } else if (p == "/NORESTART") {
      settings.no_restart = true;
    } else if (p == "/MANUAL") {
      settings.manual = true;
    } else {
      // Tested before adding, so the 50th mask passes and the 51st stops.
      if (settings.masks.size() >= static_cast<size_t>(kMaxMasks)) FatalStop(kTooManyMasksMessage);
      Text mask;
      mask.assign(p, kMaskLength);
      settings.masks.push_back(mask);
    }
  }
  // Comes after the loop, so a bad switch is reported ahead of missing masks.
  if (settings.masks.empty()) FatalStop(kNoMasksMessage);
}

}  // namespace kxp::kxe
