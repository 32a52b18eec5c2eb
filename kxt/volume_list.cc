/*
 * Reads the volume list report as a small state machine and holds the column, size and date
 * parsing that the volume contents reader shares. Each header line raises the volume count; with
 * volumes_only_ it also opens an entry that the next two lines must complete before it goes to the
 * sink. A refusal is final and makes further lines ignored. Finish has to follow the last line,
 * since only it notices an entry left incomplete, and TapeSumRecord then turns the list into the
 * tape's record.
 */
#include "kxt/volume_list.h"

#include <cstdio>
#include <utility>

#include "catalog/tape_report.h"

namespace kxp::kxt {

namespace {

constexpr int kErrorLineShown = 70;
constexpr int kTitleMax = dta::kDescriptionMax;
// Numbers are read exactly up to here; anything beyond is too large anyway.
constexpr int64_t kNumberCap = int64_t{1} << 40;

bool Contains(const Text& line, std::string_view pattern) { return FindText(pattern, line) != 0; }

// A signed decimal number without anything around it; the magnitude is
// capped at kNumberCap. False when the text is not a number.
bool ParseSigned(std::string_view s, int64_t& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A sign with nothing after it is no number either.
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Past the cap no more digits are added, so v cannot overflow, but the loop still checks the
    // remaining characters: a long digit string with a letter at its end is rejected, not capped.
    if (v < kNumberCap) v = v * 10 + (c - '0');
  }
  if (v > kNumberCap) v = kNumberCap;
  value = negative ? -v : v;
  return true;
}

// Trimmed, commas removed, read as a number; 0 when it is not one.
int64_t ReportSizeNumber(std::string_view text) {
  std::string digits;
  for (char c : TrimReportText(text)) {
    // Commas are dropped wherever they stand, without checking the grouping: "1,234,567" becomes
    // 1234567.
    if (c != ',') digits.push_back(c);
  }
  int64_t v = 0;
  return ParseSigned(digits, v) ? v : 0;
}

// A value below the 32-bit range also becomes the positive kSaturatedSize, not the lowest number.
int32_t Saturate(int64_t v) {
  if (v > INT32_MAX || v < INT32_MIN) return kSaturatedSize;
  return static_cast<int32_t>(v);
}

// Size of a volume header line: after "Volume size:", or from column 12.
int32_t HeaderSize(const Text& line) {
  uint8_t at = FindText(tape_report::kVolumeSize, line);
  // The pattern is 12 characters long and FindText counts from 1, so a match at column 20 has its
  // number read from column 32.
  int16_t from = at != 0 ? static_cast<int16_t>(at + 12) : 12;
  return KilobyteSize(CopyText(line, from, Text::kCapacity).view());
}

Text ErrorLineShown(const Text& line) { return CopyText(line, 1, kErrorLineShown); }

}  // namespace

std::string_view ReportColumns(const Text& line, int from, int count) {
  std::string_view v = line.view();
  // Checked before the cast below, where a negative start would turn into a huge index.
  if (from < 1 || count <= 0) return {};
  size_t start = static_cast<size_t>(from - 1);
  // substr throws for a start beyond the end, so short lines are answered here; a count that runs
  // past the end is merely clipped, which lets callers pass Text::kCapacity for "the rest of the
  // line".
  if (start >= v.size()) return {};
  return v.substr(start, static_cast<size_t>(count));
}

int32_t ByteSize(std::string_view text) { return Saturate(ReportSizeNumber(text)); }

// The number is capped at 2^40, so the product stays within 64 bits and Saturate sees the true
// size: 2097151 gives 2147482624, while 2097152 would be 2^31 and is saturated.
int32_t KilobyteSize(std::string_view text) { return Saturate(ReportSizeNumber(text) * 1024); }

uint16_t ReportNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Larger numbers wrap to 16 bits instead of saturating: "65537" gives 1. A blank between
    // digits makes the whole field 0.
    v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
  }
  return static_cast<uint16_t>(v);
}

uint16_t TwentyFourHour(uint16_t hour, std::string_view am_pm) {
  // 12 AM is the first hour of the day, not noon.
  if (am_pm == "AM" && hour == 12) return 0;
  // 1 PM becomes 13, while 12 PM is not below 12 and stays noon.
  if (am_pm == "PM" && hour < 12) {
    hour = static_cast<uint16_t>(hour + 12);
    if (hour == 24) hour = 0;
  }
  return hour;
}

// Columns that are missing or not numeric reach EncodeStamp as 0; without an AM or PM the hour is
// used as it stands.
int32_t StampAt(const Text& line, const StampColumns& c) {
  uint16_t month = ReportNumber(ReportColumns(line, c.month, 2));
  uint16_t day = ReportNumber(ReportColumns(line, c.day, 2));
  uint16_t year = ReportNumber(ReportColumns(line, c.year, 4));
  uint16_t hour = ReportNumber(ReportColumns(line, c.hour, 2));
  uint16_t minute = ReportNumber(ReportColumns(line, c.minute, 2));
  hour = TwentyFourHour(hour, ReportColumns(line, c.am_pm, 2));
  return EncodeStamp(year, month, day, hour, minute, 0);
}

int32_t CreationStamp(const Text& line) {
  // "Created on " fills columns 1 to 11, so the month starts at 12.
  return StampAt(line, {.month = 12, .day = 15, .year = 18, .hour = 26, .minute = 29, .am_pm = 32});
}

Text VolumeTitle(const Text& line) {
  Text rest = CopyText(line, WordPosition(3, line), Text::kCapacity);
  Text title;
  // Trimmed before the cut, so that leading blanks do not use up any of the title's length.
  title.assign(TrimReportText(rest.view()), kTitleMax);
  return title;
}

Text VolumeBaseName(int volume) {
  char buf[16];
  // Volume 7 gives "VOL__007"; with ".TAP" added that is 12 characters, the width the info lines
  // fill names to.
  std::snprintf(buf, sizeof buf, "VOL__%03d", volume);
  return Text(buf);
}

DtaRecord CleanVolumeEntry(int volume, const Text& tape_label) {
  DtaRecord entry;
  Text name = VolumeBaseName(volume);
  name.append(".TAP");
  entry.SetFileName(name.view());
  entry.SetDirName("\\");
  entry.SetVolumeLabel(tape_label.view());
  entry.SetArchiveName(kNoArchive);
  entry.FileSize = 0;
  entry.FileStamp = 0;
  entry.Attribute = 0;
  entry.Description.resize(kTitleMax);
  return entry;
}

VolumeListReader::VolumeListReader(const Text& tape_label, bool volumes_only, VolumeListSink sink)
    : tape_label_(tape_label), volumes_only_(volumes_only), sink_(std::move(sink)) {}

// Returns false so that Line can refuse and leave in one statement.
bool VolumeListReader::Refuse(VolumeListStatus status) {
  list_.status = status;
  return false;
}

bool VolumeListReader::Line(const Text& line) {
  // Keeps the first refusal: later lines can change neither the status nor the counts.
  if (list_.status != VolumeListStatus::kOk) return false;
  // /NOFILES: the two lines after a volume header belong to it; only the
  // free and used space tests still look at the title line.
  if (expect_ == Expect::kCreation) {
    // The creation line must come directly after the header; even a blank or an "Error" line in
    // its place refuses the report, and that error is neither counted nor shown.
    if (!line.view().starts_with(tape_report::kCreatedOn))
      return Refuse(VolumeListStatus::kWrongRelease);
    entry_.FileStamp = CreationStamp(line);
    expect_ = Expect::kTitle;
    return true;
  }
  if (expect_ == Expect::kTitle) {
    if (!line.view().starts_with(tape_report::kVolumeTitle))
      return Refuse(VolumeListStatus::kWrongRelease);
    Text description = VolumeTitle(line);
    description.resize(kTitleMax);
    entry_.SetDescription(description.view());
    expect_ = Expect::kNone;
    if (sink_.volume_entry) sink_.volume_entry(entry_);
  } else {
    if (line.view().starts_with(tape_report::kError)) {
      ++list_.error_count;
      if (sink_.error_line) sink_.error_line(ErrorLineShown(line));
    }
    if (Contains(line, tape_report::kVolumeHeader)) {
      // Counted before the test, so a list refused here holds one volume more than the limit.
      if (++list_.volume_count > kMaxTapeVolumes) return Refuse(VolumeListStatus::kTooManyVolumes);
      if (volumes_only_) {
        entry_ = CleanVolumeEntry(list_.volume_count, tape_label_);
        // The size is taken now because only the header line carries it; the stamp and the
        // description come with the next two lines.
        entry_.FileSize = HeaderSize(line);
        expect_ = Expect::kCreation;
        return true;
      }
    }
  }
  if (Contains(line, tape_report::kKbytesAvailable)) {
    // The fourth word is the kilobyte count, and a later line of this kind replaces the value.
    list_.available_bytes = KilobyteSize(ExtractWord(4, line).view());
  }
  if (Contains(line, tape_report::kKbytesUsed)) {
    list_.used_bytes = KilobyteSize(ExtractWord(4, line).view());
  }
  return true;
}

// An earlier refusal keeps its own status. A report without any header ends as kOk with 0 volumes.
VolumeList VolumeListReader::Finish() {
  // A header's creation or title line missing at the end of the report.
  if (list_.status == VolumeListStatus::kOk && expect_ != Expect::kNone)
    list_.status = VolumeListStatus::kWrongRelease;
  return list_;
}

VolumeList ReadVolumeList(const std::vector<std::string>& lines, const Text& tape_label,
                          bool volumes_only, const VolumeListSink& sink) {
  VolumeListReader reader(tape_label, volumes_only, sink);
  for (const std::string& line : lines) {
    if (!reader.Line(Text(line))) break;
  }
  return reader.Finish();
}

SumRecord TapeSumRecord(const VolumeList& list, const Text& tape_label, const Text& tape_comment,
                        int32_t catalog_stamp) {
  SumRecord rec;
  rec.SetVolumeLabel(tape_label.view());
  rec.CatalogStamp = catalog_stamp;
  // Added in 64 bits, since two 32-bit sizes can exceed the field: 1500000000 used and 1000000000
  // free give 2147483647, less than their sum.
  rec.TotalBytes = Saturate(int64_t{list.used_bytes} + list.available_bytes);
  rec.UsedBytes = list.used_bytes;
  rec.VolumeCount = static_cast<uint16_t>(list.volume_count);
  rec.FreeBytes = list.available_bytes;
  rec.SetComment(tape_comment.view());
  return rec;
}

Text VolumesFoundInfo(int volume_count) {
  Text info(std::to_string(volume_count));
  info.append(" volumes found on tape");
  return info;
}

Text TapeFileInfo(const DtaRecord& volume_entry, const Text& tape_label) {
  Text info("Tape  file ");
  Text name = volume_entry.FileName;
  // Only fills up: a longer name is shown whole.
  if (name.length() < 12) name.resize(12);
  info.append(name.view());
  info.append(" on ");
  info.append(tape_label.view());
  return info;
}

}  // namespace kxp::kxt
