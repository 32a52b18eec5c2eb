// The tape program's volume list report ("SEARCH /P /S"): the number of
// volumes, the tape's free and used space, and with /NOFILES one volume
// entry per volume. Also the report fields that the volume contents report
// (kxt/volume_contents.h) shares with it.
//
// The readers are pure: they take the report's lines and hand what they
// find to callbacks, in report order, so that the caller writes records and
// shows messages as the report goes on. No console, no files.
#ifndef KXP_KXT_VOLUME_LIST_H_
#define KXP_KXT_VOLUME_LIST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "catalog/tape_report.h"
#include "catalog/text.h"

namespace kxp::kxt {

// The most volumes a tape may have: "VOL__" and three digits name them.
inline constexpr int kMaxTapeVolumes = tape_report::kMaxVolumes;
// Sizes that do not fit the 32-bit fields are stored as this.
inline constexpr int32_t kSaturatedSize = 2147483647;

inline constexpr const char kVolumeListInfo[] = "Obtaining volume-information from tape";
inline constexpr const char kTooManyVolumesMessage[] = "Too many volumes on tape";
inline constexpr const char kWrongReleaseMessage[] = "TAPE.EXE not of the correct release";

enum class VolumeListStatus {
  kOk,
  // More than kMaxTapeVolumes "Volume #" lines; what came before the one
  // too many has been handed out.
  kTooManyVolumes,
  // /NOFILES: a volume header not followed by a creation line and a title
  // line. Entries of earlier volumes have been handed out.
  kWrongRelease,
};

struct VolumeList {
  VolumeListStatus status = VolumeListStatus::kOk;
  int volume_count = 0;         // "Volume #" lines
  int32_t available_bytes = 0;  // the last "Kbytes available:" line
  int32_t used_bytes = 0;       // the last "Kbytes used:" line
  int error_count = 0;          // "Error" lines
};

struct VolumeListSink {
  // An "Error" line of the tape program, cut to 70 characters: the caller
  // shows it as an error line (with the low beep) and reading goes on.
  std::function<void(const Text& line)> error_line;
  // /NOFILES only: a finished volume entry, to append to the temporary DTA
  // file (then the TapeFileInfo line).
  std::function<void(const DtaRecord& entry)> volume_entry;
};

// Reads the volume list report one line at a time, as the caller reads the
// file, so that a report of any size is never held whole and the lines
// before a read error are acted on. `tape_label` is the label filled to 11.
class VolumeListReader {
 public:
  VolumeListReader(const Text& tape_label, bool volumes_only, VolumeListSink sink);
  // The next report line. False once the report is refused (the status is
  // no longer kOk): the rest of it is not to be fed.
  bool Line(const Text& line);
  // After the last line.
  VolumeList Finish();

 private:
  enum class Expect { kNone, kCreation, kTitle };
  bool Refuse(VolumeListStatus status);

  Text tape_label_;
  bool volumes_only_;
  VolumeListSink sink_;
  VolumeList list_;
  Expect expect_ = Expect::kNone;
  DtaRecord entry_;  // /NOFILES: the volume entry being built
};

// The whole report at once (the lines fed to a VolumeListReader).
VolumeList ReadVolumeList(const std::vector<std::string>& lines, const Text& tape_label,
                          bool volumes_only, const VolumeListSink& sink);

// The tape's SumRecord from the volume list; TotalBytes saturates.
SumRecord TapeSumRecord(const VolumeList& list, const Text& tape_label, const Text& tape_comment,
                        int32_t catalog_stamp);

// N + " volumes found on tape"
Text VolumesFoundInfo(int volume_count);
// "Tape  file " + FileName filled to 12 + " on " + the tape label
Text TapeFileInfo(const DtaRecord& volume_entry, const Text& tape_label);

// ---- Report fields shared with the volume contents report ----------------

// A volume entry before any line of its report: "VOL__" + v in three digits
// + ".TAP" in the root, the tape label, no archive, size and stamp 0,
// attribute 0, a description of 43 blanks.
DtaRecord CleanVolumeEntry(int volume, const Text& tape_label);
// "VOL__" + v in three digits (the volume's name without ".TAP").
Text VolumeBaseName(int volume);

// Columns from..from+count-1 (1-based) of a report line, as far as it
// reaches (empty past its end).
std::string_view ReportColumns(const Text& line, int from, int count);
// A size in bytes: trimmed, commas removed, a signed decimal number; 0 when
// it is not one, kSaturatedSize when it does not fit 32 bits.
int32_t ByteSize(std::string_view text);
// A kilobyte value: ByteSize's number times 1024, saturated the same way.
int32_t KilobyteSize(std::string_view text);
// An unsigned 16-bit field: blanks around the digits ignored, 0 when not a
// number.
uint16_t ReportNumber(std::string_view text);
// The hour with the AM/PM rule: "AM" turns 12 into 0; "PM" and below 12
// adds 12 (24 becomes 0); anything else leaves it.
uint16_t TwentyFourHour(uint16_t hour, std::string_view am_pm);
// The date and time in fixed columns (the first column of the month, day,
// year, hour, minute and "AM"/"PM"), seconds 0, as a catalog timestamp.
struct StampColumns {
  int month, day, year, hour, minute, am_pm;
};
int32_t StampAt(const Text& line, const StampColumns& columns);
// The catalog timestamp of a "Created on " line (fixed columns, seconds 0).
int32_t CreationStamp(const Text& line);
// The title of a title line: the text from its third word to the end,
// trimmed and cut to 43 (the whole line when it has no third word).
Text VolumeTitle(const Text& line);

}  // namespace kxp::kxt

#endif  // KXP_KXT_VOLUME_LIST_H_
