// KXE's work file "KXE$$$$$.FIL" in the temp directory: one 25-byte
// WorkRecord per entry chosen for removal, no header, no trailer (the
// record count is the file size divided by 25). The selection writes it in
// database order; the ordering rewrites it in normalized VolumeLabel order; the
// diskette pass reads it. docs/FORMAT.md shows the layout.
//
//   offset 0, 13 bytes: FileName, a length byte and up to 12 characters
//                       (the catalogued name with every blank removed)
//   offset 13, 12 bytes: VolumeLabel, a length byte and up to 11 characters
//                       (the DtaRecord's VolumeLabel exactly as stored)
//
// The bytes after a string's last character are not significant (written
// as 0).
#ifndef KXP_KXE_WORK_FILE_H_
#define KXP_KXE_WORK_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/text.h"

namespace kxp::kxe {

inline constexpr const char kWorkFileName[] = "KXE$$$$$.FIL";
inline constexpr size_t kWorkRecordSize = 25;
// The stop of every stage that cannot open, read or write the work file.
inline constexpr const char kWorkFileError[] = "Error on KXE$$$$$.FIL file";

namespace work {
inline constexpr size_t kFileName = 0;
inline constexpr int kFileNameMax = 12;
inline constexpr size_t kVolumeLabel = 13;
inline constexpr int kVolumeLabelMax = 11;
static_assert(kVolumeLabel + 1 + kVolumeLabelMax == kWorkRecordSize);
}  // namespace work

using WorkImage = std::array<uint8_t, kWorkRecordSize>;

struct WorkRecord {
  Text FileName;     // <= 12
  Text VolumeLabel;  // <= 11
};

// Struct -> image; strings longer than their field are cut.
WorkImage EncodeWork(const WorkRecord& rec);
// Image -> struct; a length byte above the field's maximum reads as that
// maximum.
WorkRecord DecodeWork(const uint8_t* image);

// The work file's path: the temp directory (empty, or ending in '\' or
// ':') followed by "KXE$$$$$.FIL".
std::string WorkFilePath(std::string_view temp_dir);

// Beside the work file, "KXE$$$$$.DTA": the catalog record (DtaRecord,
// docs/FORMAT.md) of each chosen entry, record for record in the work
// file's order, so that the pass knows each file's directory, size and time
// besides its name and label. The selection writes it in database order
// while the work file stays empty; the ordering writes it in the work
// file's order before the work file itself, which thus never exists
// filled without it. A work file left by an older run has none.
inline constexpr const char kChosenFileName[] = "KXE$$$$$.DTA";
std::string ChosenFilePath(std::string_view temp_dir);

// True when the DtaRecord image is the entry the WorkRecord image stands
// for (its blank-free name and its label).
bool ChosenMatchesWork(const uint8_t* dta_image, const uint8_t* work_image);

// The WorkRecord of a chosen entry's DtaRecord image.
WorkImage WorkOfChosen(const uint8_t* dta_image);

}  // namespace kxp::kxe

#endif  // KXP_KXE_WORK_FILE_H_
