// The catalog database records: DtaRecord (101 bytes, the .DTA file) and
// SumRecord (71 bytes, the .SUM file), their byte images, the packed catalog
// timestamp and the orders KXT leaves the files in. Reading and writing
// record files is catalog/record_file.h's. docs/FORMAT.md describes the layouts field by field.
//
// A record struct holds the decoded fields and the raw image it came from.
// Encoding starts from that image, so the bytes after a string's last
// character (which no reader looks at) survive a decode/encode round trip,
// and a field whose value did not change keeps its stored bytes exactly,
// even a length byte above the field's maximum. To copy a record unchanged,
// write its image.
#ifndef KXP_CATALOG_RECORDS_H_
#define KXP_CATALOG_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "catalog/text.h"

namespace kxp {

// ---- Layout ------------------------------------------------------------------

inline constexpr size_t kDtaRecordSize = 101;
inline constexpr size_t kSumRecordSize = 71;

// Offsets within a DtaRecord image, and the maximum lengths of its strings
// (a string field is one length byte followed by `max` character bytes).
namespace dta {
inline constexpr size_t kFileName = 0;
inline constexpr int kFileNameMax = 12;
inline constexpr size_t kDirName = 13;
inline constexpr int kDirNameMax = 13;
inline constexpr size_t kVolumeLabel = 27;
inline constexpr int kVolumeLabelMax = 11;
inline constexpr size_t kArchiveName = 39;
inline constexpr int kArchiveNameMax = 8;
inline constexpr size_t kFileSize = 48;   // int32
inline constexpr size_t kFileStamp = 52;  // int32, catalog timestamp
inline constexpr size_t kAttribute = 56;  // uint8
inline constexpr size_t kDescription = 57;
inline constexpr int kDescriptionMax = 43;
static_assert(kDescription + 1 + kDescriptionMax == kDtaRecordSize);
}  // namespace dta

// Offsets within a SumRecord image.
namespace sum {
inline constexpr size_t kVolumeLabel = 0;
inline constexpr int kVolumeLabelMax = 11;
inline constexpr size_t kCatalogStamp = 12;  // int32
inline constexpr size_t kTotalBytes = 16;    // int32
inline constexpr size_t kUsedBytes = 20;     // int32
inline constexpr size_t kVolumeCount = 24;   // uint16
inline constexpr size_t kFreeBytes = 26;     // int32
inline constexpr size_t kComment = 30;
inline constexpr int kCommentMax = 40;
static_assert(kComment + 1 + kCommentMax == kSumRecordSize);
}  // namespace sum

// Field name of an archive-free entry: eight dots.
inline constexpr std::string_view kNoArchive = "........";

using DtaImage = std::array<uint8_t, kDtaRecordSize>;
using SumImage = std::array<uint8_t, kSumRecordSize>;

// ---- Raw image access (no decoding; for sorting and streaming) ------------

inline int32_t LoadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// The characters of the string field at `field` (its length byte), a length
// byte above `max` read as `max`.
inline std::string_view FieldText(const uint8_t* field, int max) {
  int n = field[0] > max ? max : field[0];
  return std::string_view(reinterpret_cast<const char*>(field + 1), static_cast<size_t>(n));
}

// ---- Records -------------------------------------------------------------------

struct DtaRecord {
  Text FileName;     // padded 8.3 form, max 12
  Text DirName;      // max 13
  Text VolumeLabel;  // max 11
  Text ArchiveName;  // max 8
  int32_t FileSize = 0;
  int32_t FileStamp = 0;  // catalog timestamp
  uint8_t Attribute = 0;
  Text Description;  // max 43
  DtaImage image{};  // the image decoded last (zeros for a new record)

  // Setters cut to the field's maximum.
  void SetFileName(std::string_view s) { FileName.assign(s, dta::kFileNameMax); }
  void SetDirName(std::string_view s) { DirName.assign(s, dta::kDirNameMax); }
  void SetVolumeLabel(std::string_view s) { VolumeLabel.assign(s, dta::kVolumeLabelMax); }
  void SetArchiveName(std::string_view s) { ArchiveName.assign(s, dta::kArchiveNameMax); }
  void SetDescription(std::string_view s) { Description.assign(s, dta::kDescriptionMax); }
};

struct SumRecord {
  Text VolumeLabel;  // max 11
  int32_t CatalogStamp = 0;
  int32_t TotalBytes = 0;
  int32_t UsedBytes = 0;
  uint16_t VolumeCount = 0;
  int32_t FreeBytes = 0;
  Text Comment;  // max 40
  SumImage image{};

  void SetVolumeLabel(std::string_view s) { VolumeLabel.assign(s, sum::kVolumeLabelMax); }
  void SetComment(std::string_view s) { Comment.assign(s, sum::kCommentMax); }
};

// Image -> struct. Keeps the image in rec.image.
void DecodeDta(const uint8_t* image, DtaRecord& rec);
void DecodeSum(const uint8_t* image, SumRecord& rec);
// Struct -> image (kDtaRecordSize / kSumRecordSize bytes at `out`), built
// on rec.image; strings longer than their field are cut.
void EncodeDta(const DtaRecord& rec, uint8_t* out);
void EncodeSum(const SumRecord& rec, uint8_t* out);
DtaImage EncodeDta(const DtaRecord& rec);
SumImage EncodeSum(const SumRecord& rec);

// ---- Field rules -----------------------------------------------------------------

// A file name in the stored 8.3 form: any leading part up to a last '\' or
// ':' is dropped; the rest is split at its first '.' into a name (cut to 8,
// filled with blanks to 8) and the extension with its dot (cut to 4).
// "README.TXT" -> "README  .TXT", "A.B" -> "A       .B", "MAKEFILE" stays.
Text PaddedFileName(std::string_view name);

// A directory as stored in DirName: with fewer than two '\' unchanged,
// otherwise "~" + the text after its last '\' or ':'; cut to 13.
// "\DOS\UTIL\BIN" -> "~BIN", "\DOS" and "\" unchanged. The caller passes
// the directory through NormalizeDir first.
Text StoredDirName(std::string_view dir);

// A volume label as the system reports it, in the form a VolumeLabel field
// stores and KXE matches: a name holding a "." is the label's 8.3 form,
// rebuilt as the part before the first "." cut and filled with blanks to 8
// followed by at most 3 characters after it ("MYDISK01.234" ->
// "MYDISK01234"); any other name is returned as it is. Case is kept.
Text RebuiltLabel(const Text& reported);

// The SUM file's path: the DTA path with its extension set to "SUM".
Text SumPathFor(const Text& dta_path);

// ---- Catalog timestamp -------------------------------------------------------

// ((year - 1980) * 500 + month * 32 + day) * 100000 + seconds of the day,
// in wrapping 32-bit arithmetic without range checks: from 2023 on the
// stored bits are those a 32-bit writer leaves (a negative int32).
int32_t EncodeStamp(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second);

struct StampParts {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};
// Decodes the stored 32 bits as an unsigned value, so that dates up to
// 2065-12-31 come back right. A stamp of 0 gives 1980-00-00 00:00:00.
StampParts DecodeStamp(int32_t value);

// The first and the last time a catalog timestamp stores (the last one
// DecodeStamp reads back).
inline constexpr StampParts kFirstStampTime{1980, 1, 1, 0, 0, 0};
inline constexpr StampParts kLastStampTime{2065, 12, 31, 23, 59, 59};

// The local time of `t` for a catalog timestamp, held within the two: an
// earlier time is the first one, a later time the last one (a time the
// host cannot break down counts as before or after by its sign). For
// every program that dates entries from host times.
StampParts CatalogTime(std::time_t t);

// A tape's volume entry, as KXT writes one per volume: FileName "VOL__" and
// the volume's number in digits, then ".TAP"; DirName "\"; Attribute 0.
// Every other entry is a file (a file entry of KXT has Attribute 255).
bool IsVolumeEntryImage(const uint8_t* image);

// ---- Orders (KXT's sort less-than) ------------------------------------------------

// On record images, without decoding. DTA: FileName, then VolumeLabel, then
// FileStamp as a signed int32; SUM: VolumeLabel. Strings compare byte by
// byte unsigned, a prefix first, a length byte above the field's maximum
// read as the maximum.
bool DtaImageLess(const uint8_t* a, const uint8_t* b);
bool SumImageLess(const uint8_t* a, const uint8_t* b);

}  // namespace kxp

#endif  // KXP_CATALOG_RECORDS_H_
