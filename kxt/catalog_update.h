// The catalog update of one tape: the records of every other label are
// copied into two temporary files (Remove old entries), the tape's new
// records are appended to them while its reports are read, and each file is
// then sorted with MSort over the database file (Merge DTA, Merge SUM).
//
// Files:
//   temp dir + "KXT$$$$$.DTA" / "KXT$$$$$.SUM"   the temporary files; deleted
//       after their merge, left in place when a step fails.
//   the database path with extension "$DT" / "$SU"   the new DTA / SUM file
//       while it is written; flushed to disk and renamed over the database
//       file in one step (its permission bits kept, a symbolic link
//       followed). On any failure it is removed and the database file is
//       exactly as it was.
//
// Every failure ends the program through FatalStop with its message.
#ifndef KXP_KXT_CATALOG_UPDATE_H_
#define KXP_KXT_CATALOG_UPDATE_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/record_file.h"
#include "common/records.h"
#include "common/text.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxt {

inline constexpr const char kTempDtaName[] = "KXT$$$$$.DTA";
inline constexpr const char kTempSumName[] = "KXT$$$$$.SUM";
inline constexpr const char kNewDtaExtension[] = "$DT";
inline constexpr const char kNewSumExtension[] = "$SU";

inline constexpr const char kRemovingInfo[] = "Removing old entries from SUM and DTA databases";
inline constexpr const char kNoVolumesMessage[] = "No volumes on tape, no updates done !";
inline constexpr const char kSortingDtaInfo[] = "Sorting temporary DTA file";
inline constexpr const char kSortingSumInfo[] = "Sorting temporary SUM file";

// One tape's update.
struct TapeUpdate {
  Text tape_label;     // filled with blanks to 11
  Text database_path;  // the DTA file; the SUM file has extension "SUM"
  Text temp_dir;       // empty, or ending in '\' or ':'
  // Records written to the temporary files: MSort's element counts.
  int32_t dta_count = 0;
  int32_t sum_count = 0;
  std::optional<RecordWriter> temp_dta;
  std::optional<RecordWriter> temp_sum;
  // The temporary files' locks, taken before either is written and held
  // until the update ends (past their deletion): a second run sharing the
  // temp directory stops instead of emptying them.
  filelock::FileLock temp_dta_lock;
  filelock::FileLock temp_sum_lock;
  // The run's database lock, moved to the new DTA file when it replaces
  // the old one; null when the run holds none.
  filelock::DatabaseLock* database_lock = nullptr;
};

Text TempDtaPath(const Text& temp_dir);
Text TempSumPath(const Text& temp_dir);
// Where the new DTA / SUM file is written before it replaces the database's.
Text NewDtaPath(const Text& database_path);
Text NewSumPath(const Text& database_path);

// Info line, both temporary files locked (one locked by another run stops
// with its open message before anything is written), then both created
// with every record of the database whose VolumeLabel is not the tape
// label (byte for byte); the counters start from those. Both stay open.
void RemoveOldEntries(TapeUpdate& update);

// Appends a new record of the tape and counts it.
void AppendTempDta(TapeUpdate& update, const DtaRecord& rec);
void AppendTempSum(TapeUpdate& update, const SumRecord& rec);

// With no volumes: the error line, the temporary DTA file deleted, nothing
// written. Otherwise the temporary DTA file sorted over the database's DTA
// file, then deleted.
void MergeDta(TapeUpdate& update, int volume_count);
// The same for the SUM file; its temporary file is deleted also with no
// volumes.
void MergeSum(TapeUpdate& update, int volume_count);

}  // namespace kxp::kxt

#endif  // KXP_KXT_CATALOG_UPDATE_H_
