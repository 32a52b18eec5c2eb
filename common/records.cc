/*
 * Turns fixed-size DTA and SUM record images into structs and back, orders them, and moves them
 * through files singly or in blocks. Decoding keeps the whole image beside the fields; encoding
 * starts from that image and lays the fields over it, so bytes that belong to no field survive a
 * round trip. The single-record reads and RecordReader share ReadRecordBlock, which gathers short
 * reads into whole records. RecordWriter holds images back until its buffer is full, so a Flush
 * has to follow the last Put.
 */
#include "common/records.h"

#include <cstring>

namespace kxp {
namespace {

void DecodeText(const uint8_t* field, int max, Text& out) { out.assign(FieldText(field, max)); }

// Writes `value` into the string field unless the field already reads as
// that value, so that an unchanged field keeps its stored bytes exactly.
void EncodeText(const Text& value, int max, uint8_t* field) {
  std::string_view v = value.view();
  if (v.size() > static_cast<size_t>(max)) v = v.substr(0, static_cast<size_t>(max));
  // The comparison uses the cut value, so an overlong text whose first `max` characters are
  // already stored also leaves the field alone.
  if (FieldText(field, max) == v) return;
  // Bytes behind the new text keep their old content: "XY" written over "ABCDEF" leaves 2, X, Y,
  // C, D, E, F.
  field[0] = static_cast<uint8_t>(v.size());
  if (!v.empty()) std::memcpy(field + 1, v.data(), v.size());
}

// The memcpy allows any alignment, and on a little-endian host the swap puts the first byte in the
// highest place, where it decides the comparison.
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
  // A length byte above `max` counts as `max`, which also keeps the shift widths below in range.
  const int la = a[0] > max ? max : a[0];
  const int lb = b[0] > max ? max : b[0];
  const int n = la < lb ? la : lb;
  if (n > 0) {
    uint64_t x = LoadBigEndian64(a + 1), y = LoadBigEndian64(b + 1);
    // For n = 3 the shift is 40 bits and three characters remain. An n of 0 would shift by the
    // full 64 bits, which is undefined, hence the n > 0 test above.
    if (n < 8) {
      x >>= 64 - 8 * n;
      y >>= 64 - 8 * n;
    }
    if (x != y) return x < y ? -1 : 1;
    if (n > 8) {
      // With n = 9 the shift is 24 and one character remains; with n = 12 it is 0 and all four
      // count.
      const uint32_t u = LoadBigEndian32(a + 9) >> (32 - 8 * (n - 8));
      const uint32_t v = LoadBigEndian32(b + 9) >> (32 - 8 * (n - 8));
      if (u != v) return u < v ? -1 : 1;
    }
  }
  // The common part is equal, so the shorter text sorts first: "AB" against "ABC" gives 2 - 3 =
  // -1.
  return la - lb;
}

}  // namespace

void DecodeDta(const uint8_t* image, DtaRecord& rec) {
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
  // The image has to be copied before the fields are stored; afterwards it would overwrite them
  // with the old values. `out` needs room for kDtaRecordSize bytes.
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

Text PaddedFileName(std::string_view name) {
  size_t cut = name.find_last_of("\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string_view base = name;
  std::string_view ext;
  // The first dot splits the name, and the extension takes the dot and up to three characters:
  // "A.B.C" becomes "A" and ".B.C".
  size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot, 4);
  }
  Text result;
  result.assign(base, 8);
  // The base is brought to exactly 8 characters, so that the extension's dot always lands at index
  // 8.
  result.resize(8);
  result.append(ext);
  result.resize(result.length() > dta::kFileNameMax ? dta::kFileNameMax : result.length());
  return result;
}

Text StoredDirName(std::string_view dir) {
  Text result;
  size_t slashes = 0;
  for (char c : dir) slashes += c == '\\';
  // With at most one backslash, as in "C:\DOS", the directory is kept, cut to the field. A deeper
  // one shrinks to "~" and its last part: "C:\A\B" becomes "~B".
  if (slashes < 2) {
    result.assign(dir, dta::kDirNameMax);
    return result;
  }
  result.push_back('~');
  result.append(dir.substr(dir.find_last_of("\\:") + 1));
  result.resize(result.length() > dta::kDirNameMax ? dta::kDirNameMax : result.length());
  return result;
}

Text SumPathFor(const Text& dta_path) { return ForceExtension(dta_path, "SUM"); }

// Packs date and time into one number. Month and day need at most 12 * 32 + 31 = 415, below 500,
// and a day has 86400 seconds, below 100000, so the parts never overlap. 1990-03-15 12:30:45 gives
// q = 5000 + 96 + 15 = 5111 and the stamp 511100000 + 45045 = 511145045.
int32_t EncodeStamp(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second) {
  // Unsigned arithmetic wraps exactly as the 32-bit two's complement writer.
  uint32_t q = (static_cast<uint32_t>(year) - 1980u) * 500u + static_cast<uint32_t>(month) * 32u +
               static_cast<uint32_t>(day);
  uint32_t v = q * 100000u + static_cast<uint32_t>(hour) * 3600u +
               static_cast<uint32_t>(minute) * 60u + static_cast<uint32_t>(second);
  // Dates from 2023 on exceed the positive int32_t range and come out negative; DecodeStamp goes
  // back to unsigned first and still recovers them, through 2065.
  return static_cast<int32_t>(v);
}

StampParts DecodeStamp(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Undoes EncodeStamp: 511145045 splits into q = 5111 and secs = 45045. Then 5111 / 500 is 10, so
  // 1990, and r = 111 is month 3, day 15; the seconds give 12:30:45.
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

bool DtaLess(const DtaRecord& a, const DtaRecord& b) {
  if (auto c = a.FileName <=> b.FileName; c != 0) return c < 0;
  if (auto c = a.VolumeLabel <=> b.VolumeLabel; c != 0) return c < 0;
  return a.FileStamp < b.FileStamp;
}

bool SumLess(const SumRecord& a, const SumRecord& b) { return a.VolumeLabel < b.VolumeLabel; }

// Goes through the same keys in the same order as DtaLess, without decoding. A change to the sort
// order has to be made in both.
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

bool SumImageLess(const uint8_t* a, const uint8_t* b) {
  return CompareField(a + sum::kVolumeLabel, b + sum::kVolumeLabel, sum::kVolumeLabelMax) < 0;
}

// `buf` must hold record_size * max_records bytes, and record_size must not be 0. ReadSome may
// return less than asked, so the loop goes on until the block is full, the file ends or a read
// fails.
BlockRead ReadRecordBlock(hostfs::File& file, size_t record_size, uint8_t* buf,
                          size_t max_records) {
  BlockRead result;
  const size_t want = record_size * max_records;
  size_t got = 0;
  while (got < want) {
    long n = file.ReadSome(buf + got, want - got);
    if (n < 0) {
      result.error = true;
      break;
    }
    if (n == 0) {
      if (got % record_size != 0) result.error = true;  // a partial record at the end
      break;
    }
    got += static_cast<size_t>(n);
  }
  // Whole records count even after an error: 250 bytes of 100-byte records give records = 2 with
  // error set.
  result.records = got / record_size;
  return result;
}

RecordRead ReadRecordImage(hostfs::File& file, uint8_t* image, size_t size) {
  BlockRead r = ReadRecordBlock(file, size, image, 1);
  if (r.records == 1) return RecordRead::kRecord;
  // No whole record and no error means that the file ended exactly on a record boundary; a cut-off
  // last record is an error.
  return r.error ? RecordRead::kError : RecordRead::kEnd;
}

RecordRead ReadDta(hostfs::File& file, DtaRecord& rec) {
  DtaImage image;
  RecordRead r = ReadRecordImage(file, image.data(), image.size());
  // `rec` is changed only when a whole record was read.
  if (r == RecordRead::kRecord) DecodeDta(image.data(), rec);
  return r;
}

RecordRead ReadSum(hostfs::File& file, SumRecord& rec) {
  SumImage image;
  RecordRead r = ReadRecordImage(file, image.data(), image.size());
  if (r == RecordRead::kRecord) DecodeSum(image.data(), rec);
  return r;
}

bool WriteDta(hostfs::File& file, const DtaRecord& rec) {
  DtaImage image = EncodeDta(rec);
  return file.WriteAll(image.data(), image.size());
}

bool WriteSum(hostfs::File& file, const SumRecord& rec) {
  SumImage image = EncodeSum(rec);
  return file.WriteAll(image.data(), image.size());
}

std::optional<RecordCount> CountRecords(const hostfs::File& file, size_t record_size) {
  std::optional<uint64_t> size = file.Size();
  // An unknown size stays distinct from an empty file, which gives a count of 0.
  if (!size) return std::nullopt;
  RecordCount count;
  count.records = *size / record_size;
  count.partial = *size % record_size != 0;
  return count;
}

RecordReader::RecordReader(hostfs::File& file, size_t record_size, size_t block_records)
    : file_(file), size_(record_size), buf_(record_size * (block_records ? block_records : 1)) {}

// Returns a pointer into the block buffer, good only until a later call refills it. Records read
// before an error are still handed out; nullptr follows them, so the caller must then tell an
// error from the end.
const uint8_t* RecordReader::Next() {
  if (next_ == count_) {
    if (end_ || error_) return nullptr;
    BlockRead r = ReadRecordBlock(file_, size_, buf_.data(), buf_.size() / size_);
    count_ = r.records;
    next_ = 0;
    if (r.error) error_ = true;
    // A short block without an error has met the end of the file, so no further read is tried once
    // it is used up.
    if (count_ < buf_.size() / size_ && !r.error) end_ = true;
    if (count_ == 0) {
      if (!error_) end_ = true;
      return nullptr;
    }
  }
  return buf_.data() + size_ * next_++;
}

RecordWriter::RecordWriter(hostfs::File& file, size_t record_size, size_t block_records)
    : file_(file), size_(record_size), buf_(record_size * (block_records ? block_records : 1)) {}

bool RecordWriter::Put(const uint8_t* image) {
  // Writes only when the next image no longer fits. If that write fails, `image` is not taken.
  if (used_ + size_ > buf_.size() && !Flush()) return false;
  std::memcpy(buf_.data() + used_, image, size_);
  used_ += size_;
  return true;
}

bool RecordWriter::Flush() {
  if (used_ == 0) return true;
  bool ok = file_.WriteAll(buf_.data(), used_);
  // The buffer is emptied even after a failed write, and a later Flush may then return true. The
  // caller must not forget an earlier false.
  used_ = 0;
  return ok;
}

}  // namespace kxp
