// The markers of the tape program's reports: the texts KXT's readers look
// for in a volume list and a volume's contents, and the volume limit. Our
// tape program (kxp-tape) keeps every one of them out of the names and
// titles it reports, from this same list, so that an archive's contents
// can never pass for a line of the report.
#ifndef KXP_CATALOG_TAPE_REPORT_H_
#define KXP_CATALOG_TAPE_REPORT_H_

#include <cstddef>
#include <string_view>

namespace kxp::tape_report {

// Volumes a tape may hold: the report numbers them with three digits.
inline constexpr int kMaxVolumes = 999;

inline constexpr std::string_view kVolumeHeader = "Volume #";
inline constexpr std::string_view kVolumeSize = "Volume size:";
inline constexpr std::string_view kVolumeTitle = "Volume title: ";
inline constexpr std::string_view kKbytesAvailable = "Kbytes available:";
inline constexpr std::string_view kKbytesUsed = "Kbytes used:";
inline constexpr std::string_view kDataKbytes = "Data Kbytes: ";
inline constexpr std::string_view kCreatedOn = "Created on ";
inline constexpr std::string_view kDirectory = "<DIR>";
inline constexpr std::string_view kError = "Error";

// Each marker, and which of its characters (an upper-case letter) a text
// that holds it gets in lower case, so that it no longer holds it.
struct Marker {
  std::string_view text;
  size_t letter;
};
inline constexpr Marker kMarkers[] = {
    {kVolumeHeader, 0},    {kVolumeSize, 0}, {kVolumeTitle, 0},
    {kKbytesAvailable, 0}, {kKbytesUsed, 0}, {kDataKbytes, 5},
    {kCreatedOn, 0},       {kDirectory, 1},  {kError, 0},
};

}  // namespace kxp::tape_report

#endif  // KXP_CATALOG_TAPE_REPORT_H_
