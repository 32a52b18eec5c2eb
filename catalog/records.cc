/*
 * Translates catalog records between their stored images and decoded structs, builds the names,
 * labels and time stamps kept in them, and orders images for sorting. A decoded record carries a
 * copy of its image; encoding starts from that copy and overlays the fields, so bytes that no
 * field covers survive a round trip. Strings are a length byte followed by characters, read
 * through FieldText. The two Less functions work on raw images, so that sorting needs no decoding.
 */
#include "catalog/records.h"

#include <algorithm>
#include <cstring>

namespace kxp {
namespace {

void DecodeText(const uint8_t* field, int max, Text& out) { out.assign(FieldText(field, max)); }

// Writes `value` into the string field unless the field already reads as
// that value, so that an unchanged field keeps its stored bytes exactly.
void EncodeText(const Text& value, int max, uint8_t* field) {
  // A value longer than the field is cut before the comparison, so a cut value that is already
  // stored also counts as unchanged.
  std::string_view v = value.view();
  if (v.size() > static_cast<size_t>(max)) v = v.substr(0, static_cast<size_t>(max));
  if (FieldText(field, max) == v) return;
  field[0] = static_cast<uint8_t>(v.size());
  // Only the value's own characters are written; old bytes behind a shorter value stay in the
  // field.
  if (!v.empty()) std::memcpy(field + 1, v.data(), v.size());
}

// The copy through memcpy allows any alignment, and the byte swap presumes a little-endian
// machine.
uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// Compares two key fields (max at most 12) as unsigned bytes, a prefix
// first. The sort spends most of its time here, so the characters are
// compared as one 8-byte and one 4-byte word, loaded big-endian so that
// word order is byte order. All 12 bytes after the length byte lie inside
// the record for every key field; bytes past the length are masked off.
int CompareField(const uint8_t* a, const uint8_t* b, int max) {
  // A stored length above the field's maximum is taken as the maximum.
  const int la = a[0] > max ? max : a[0];
  const int lb = b[0] > max ? max : b[0];
  const int n = la < lb ? la : lb;
  // With an empty field the shift below would be by 64 bits, which is undefined, so only the
  // lengths are compared then.
  if (n > 0) {
    uint64_t x = LoadBigEndian64(a + 1), y = LoadBigEndian64(b + 1);
    // Shifting drops the bytes past the shorter length. For "AB" against "ABC" n is 2, the shift
    // is 48, both words become 0x4142, and the lengths then put "AB" first.
    if (n < 8) {
      x >>= 64 - 8 * n;
      y >>= 64 - 8 * n;
    }
    if (x != y) return x < y ? -1 : 1;
    if (n > 8) {
      // The second word holds characters 9 to 12. For n = 11 the shift is 8, which drops the
      // twelfth.
      const uint32_t u = LoadBigEndian32(a + 9) >> (32 - 8 * (n - 8));
      const uint32_t v = LoadBigEndian32(b + 9) >> (32 - 8 * (n - 8));
      if (u != v) return u < v ? -1 : 1;
    }
  }
  return la - lb;
}

}  // namespace

void DecodeDta(const uint8_t* image, DtaRecord& rec) {
  // The copy is what EncodeDta starts from; a record encoded without having been decoded must have
  // its image set up otherwise.
  std::memcpy(rec.image.data(), image, kDtaRecordSize);
  DecodeText(image + dta::kFileName, dta::kFileNameMax, rec.FileName);
  DecodeText(image + dta::kDirName, dta::kDirNameMax, rec.DirName);
  DecodeText(image + dta::kVolumeLabel, dta::kVolumeLabelMax, rec.VolumeLabel);
  DecodeText(image + dta::kArchiveName, dta::kArchiveNameMax, rec.ArchiveName);
  rec.FileSize = LoadI32(image + dta::kFileSize);
  rec.FileStamp = LoadI32(image + dta::kFileStamp);
  rec.Attribute = image[dta::kAttribute];
  DecodeText(image + dta::kDescription, dta::kDescriptionMax, rec.Description);
}

void DecodeSum(const uint8_t* image, SumRecord& rec) {
  std::memcpy(rec.image.data(), image, kSumRecordSize);
  DecodeText(image + sum::kVolumeLabel, sum::kVolumeLabelMax, rec.VolumeLabel);
  rec.CatalogStamp = LoadI32(image + sum::kCatalogStamp);
  rec.TotalBytes = LoadI32(image + sum::kTotalBytes);
  rec.UsedBytes = LoadI32(image + sum::kUsedBytes);
  rec.VolumeCount = LoadU16(image + sum::kVolumeCount);
  rec.FreeBytes = LoadI32(image + sum::kFreeBytes);
  DecodeText(image + sum::kComment, sum::kCommentMax, rec.Comment);
}

void EncodeDta(const DtaRecord& rec, uint8_t* out) {
  // The image must be in place before the fields, because EncodeText compares each value with what
  // is stored there.
  std::memcpy(out, rec.image.data(), kDtaRecordSize);
  EncodeText(rec.FileName, dta::kFileNameMax, out + dta::kFileName);
  EncodeText(rec.DirName, dta::kDirNameMax, out + dta::kDirName);
  EncodeText(rec.VolumeLabel, dta::kVolumeLabelMax, out + dta::kVolumeLabel);
  EncodeText(rec.ArchiveName, dta::kArchiveNameMax, out + dta::kArchiveName);
  StoreI32(out + dta::kFileSize, rec.FileSize);
  StoreI32(out + dta::kFileStamp, rec.FileStamp);
  out[dta::kAttribute] = rec.Attribute;
  EncodeText(rec.Description, dta::kDescriptionMax, out + dta::kDescription);
}

void EncodeSum(const SumRecord& rec, uint8_t* out) {
  std::memcpy(out, rec.image.data(), kSumRecordSize);
  EncodeText(rec.VolumeLabel, sum::kVolumeLabelMax, out + sum::kVolumeLabel);
  StoreI32(out + sum::kCatalogStamp, rec.CatalogStamp);
  StoreI32(out + sum::kTotalBytes, rec.TotalBytes);
  StoreI32(out + sum::kUsedBytes, rec.UsedBytes);
  StoreU16(out + sum::kVolumeCount, rec.VolumeCount);
  StoreI32(out + sum::kFreeBytes, rec.FreeBytes);
  EncodeText(rec.Comment, sum::kCommentMax, out + sum::kComment);
}

DtaImage EncodeDta(const DtaRecord& rec) {
  DtaImage image;
  EncodeDta(rec, image.data());
  return image;
}

SumImage EncodeSum(const SumRecord& rec) {
  SumImage image;
  EncodeSum(rec, image.data());
  return image;
}

// Any path is dropped and the name is split at its first dot, the base brought to exactly 8
// characters and the extension kept with its dot and at most 3 more. "README.TXT" thus has its dot
// as the ninth character, and "A.TAR.GZ" keeps only ".TAR".
Text PaddedFileName(std::string_view name) {
  size_t cut = name.find_last_of("\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string_view base = name;
  std::string_view ext;
  size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot, 4);
  }
  Text result;
  result.assign(base, 8);
  result.resize(8);
  result.append(ext);
  result.resize(result.length() > dta::kFileNameMax ? dta::kFileNameMax : result.length());
  return result;
}

// A directory with fewer than two backslashes is stored as it is, cut to the field. A deeper one
// is reduced to '~' and its last part: "\GAMES" stays, "\GAMES\CHESS" becomes "~CHESS".
Text StoredDirName(std::string_view dir) {
  Text result;
  size_t slashes = 0;
  for (char c : dir) slashes += c == '\\';
  if (slashes < 2) {
    result.assign(dir, dta::kDirNameMax);
    return result;
  }
  result.push_back('~');
  result.append(dir.substr(dir.find_last_of("\\:") + 1));
  result.resize(result.length() > dta::kDirNameMax ? dta::kDirNameMax : result.length());
  return result;
}

// Undoes the split of a label into name and extension: the part before the first dot is brought to
// 8 characters and up to 3 characters after the dot follow. "BACKUPDI.SK1" becomes "BACKUPDISK1";
// a label without a dot is returned unchanged.
Text RebuiltLabel(const Text& reported) {
  const uint8_t dot = FindText(".", reported);
  if (dot == 0) return reported;
  Text rebuilt = CopyText(reported, 1, static_cast<int16_t>(dot - 1));
  rebuilt.resize(8);
  rebuilt.append(CopyText(reported, static_cast<int16_t>(dot + 1), 3).view());
  return rebuilt;
}

Text SumPathFor(const Text& dta_path) { return ForceExtension(dta_path, "SUM"); }

// Packs a date and a time of day into one number. 1995-03-10 12:30:05 gives q = 15 * 500 + 3 * 32
// + 10 = 7606 and 45005 seconds, so 760645005. From 2023 on the result exceeds the signed range
// and is negative.
int32_t EncodeStamp(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second) {
  // Unsigned arithmetic wraps exactly as the 32-bit two's complement writer.
  uint32_t q = (static_cast<uint32_t>(year) - 1980u) * 500u + static_cast<uint32_t>(month) * 32u +
               static_cast<uint32_t>(day);
  uint32_t v = q * 100000u + static_cast<uint32_t>(hour) * 3600u +
               static_cast<uint32_t>(minute) * 60u + static_cast<uint32_t>(second);
  return static_cast<int32_t>(v);
}

StampParts DecodeStamp(int32_t value) {
  // Taken as unsigned, negative stamps divide correctly. The parts are not checked: a value that
  // EncodeStamp never made can yield month 0 or hour 27.
  const uint32_t v = static_cast<uint32_t>(value);
  const uint32_t q = v / 100000u;
  const uint32_t r = q % 500u;
  const uint32_t secs = v % 100000u;
  StampParts p;
  p.year = static_cast<uint16_t>(q / 500u + 1980u);
  p.month = static_cast<uint16_t>(r / 32u);
  p.day = static_cast<uint16_t>(r % 32u);
  p.hour = static_cast<uint16_t>(secs / 3600u);
  p.minute = static_cast<uint16_t>(secs / 60u % 60u);
  p.second = static_cast<uint16_t>(secs % 60u);
  return p;
}

// Local time, clamped to the range a stamp can hold. When the conversion itself fails, the sign of
// t tells which end of the range is meant.
StampParts CatalogTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return t < 0 ? kFirstStampTime : kLastStampTime;
  const int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < kFirstStampTime.year) return kFirstStampTime;
  if (year > kLastStampTime.year) return kLastStampTime;
  // A leap second is the minute's last.
  return StampParts{
      static_cast<uint16_t>(year),       static_cast<uint16_t>(tm.tm_mon + 1),
      static_cast<uint16_t>(tm.tm_mday), static_cast<uint16_t>(tm.tm_hour),
      static_cast<uint16_t>(tm.tm_min),  static_cast<uint16_t>(std::min(tm.tm_sec, 59))};
}

// Accepts an entry in the root directory with attribute 0 and a name such as "VOL__123.TAP". The
// name must be longer than prefix and suffix together, since all_of is true for an empty number
// and "VOL__.TAP" would pass.
bool IsVolumeEntryImage(const uint8_t* image) {
  const std::string_view name = FieldText(image + dta::kFileName, dta::kFileNameMax);
  constexpr std::string_view kPrefix = "VOL__", kSuffix = ".TAP";
  if (image[dta::kAttribute] != 0 || name.size() <= kPrefix.size() + kSuffix.size() ||
      !name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      FieldText(image + dta::kDirName, dta::kDirNameMax) != "\\") {
    return false;
  }
  const std::string_view number =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders by file name, then volume label, then stamp. The stamps compare as signed numbers, and
// images equal in all three are equivalent, whatever their other fields hold.
bool DtaImageLess(const uint8_t* a, const uint8_t* b) {
  if (int c = CompareField(a + dta::kFileName, b + dta::kFileName, dta::kFileNameMax); c != 0) {
    return c < 0;
  }
  if (int c = CompareField(a + dta::kVolumeLabel, b + dta::kVolumeLabel, dta::kVolumeLabelMax);
      c != 0) {
    return c < 0;
  }
  return LoadI32(a + dta::kFileStamp) < LoadI32(b + dta::kFileStamp);
}

// The label alone decides, so two summaries of the same label are equivalent.
bool SumImageLess(const uint8_t* a, const uint8_t* b) {
  return CompareField(a + sum::kVolumeLabel, b + sum::kVolumeLabel, sum::kVolumeLabelMax) < 0;
}

}  // namespace kxp
