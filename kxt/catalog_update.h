// The catalog update of one tape: the records of every other label are
// copied into two temporary files (Remove old entries), the tape's new
// records are appended to them while its reports are read, and each file is
// then sorted with MSort into a new database file (Merge DTA, Merge SUM);
// both new files are put in place together (catalog/catalog_files.h).
//
// Files:
//   temp dir + "KXT$$$$$.DTA" / "KXT$$$$$.SUM"   the temporary files; deleted
//       once both new database files are in place, left when a step fails.
//   the database path with extension "$DT" / "$SU"   the new DTA / SUM file
//       while it is written (CatalogReplacement). On any failure before the
//       renames both are removed and both database files are exactly as
//       they were.
//
// Every failure ends the program through FatalStop with its message.
#ifndef KXP_KXT_CATALOG_UPDATE_H_
#define KXP_KXT_CATALOG_UPDATE_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "catalog/catalog_files.h"
#include "catalog/catalog_index.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "catalog/text.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxt {

inline constexpr const char kTempDtaName[] = "KXT$$$$$.DTA";
inline constexpr const char kTempSumName[] = "KXT$$$$$.SUM";

inline constexpr const char kRemovingInfo[] = "Removing old entries from SUM and DTA databases";
inline constexpr const char kNoVolumesMessage[] = "No volumes on tape, no updates done !";
// "Volume <n>" + this: a volume the tape program could not read, or read
// only in part, on a tape catalogued before (which keeps its records).
inline constexpr const char kUnreadableVolumeMessage[] = " could not be read, no updates done !";
inline constexpr const char kPartialVolumeMessage[] = " read only in part, no updates done !";
// The same on a tape new to the catalog, which is catalogued with what was
// read whole.
inline constexpr const char kNewUnreadableVolumeMessage[] =
    " could not be read, nothing of it catalogued";
inline constexpr const char kNewPartialVolumeMessage[] =
    " read only in part, the files read whole are catalogued";
// A volume list with error lines on a tape catalogued before.
inline constexpr const char kPartialListMessage[] =
    "Volume list read only in part, no updates done !";
// A tape new to the catalog of which no volume could be read.
inline constexpr const char kNothingReadMessage[] = "No volume could be read, no updates done !";
// After the merges of a tape new to the catalog that was read only in part.
inline constexpr const char kPartialTapeMessage[] = "Tape catalogued in part !";
inline constexpr const char kSortingDtaInfo[] = "Sorting temporary DTA file";
inline constexpr const char kSortingSumInfo[] = "Sorting temporary SUM file";

// One tape's update.
struct TapeUpdate {
  Text tape_label;            // filled with blanks to 11
  std::string database_path;  // the DTA file; the SUM file has extension "SUM"
  std::string temp_dir;       // empty, or ending in '\' or ':'
  // Records written to the temporary files: MSort's element counts.
  int32_t dta_count = 0;
  int32_t sum_count = 0;
  // The tape's own records the removal left out (DTA and SUM): a tape
  // catalogued before has some.
  int32_t old_records = 0;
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
  // Both new database files, from the DTA merge until the SUM merge puts
  // them in place.
  std::optional<CatalogReplacement> replacement;
  // The tape's rows in the index of full names (host path), gathered from
  // the tape program's full listings volume by volume; written once both
  // database files are in place (WriteTapeIndex).
  std::string index_path;
  catalog_index::MediumRows index_rows;
  // The warning the index gave when the tape's rows were marked (empty
  // when none): the same one is not shown twice.
  std::string index_warning;
};

std::string TempDtaPath(std::string_view temp_dir);
std::string TempSumPath(std::string_view temp_dir);

// The database locked when the run's lock is not held yet (its DTA file was
// missing at the start; another run holding it now stops the run with
// "Database in use by another program"), the info line, both temporary
// files locked (one locked by another run stops with its open message
// before anything is written), then both created
// with every record of the database whose VolumeLabel is not the tape
// label (byte for byte); the counters start from those, old_records counts
// the records left out. Both stay open.
void RemoveOldEntries(TapeUpdate& update);

// Appends a new record of the tape and counts it.
void AppendTempDta(TapeUpdate& update, const DtaRecord& rec);
void AppendTempSum(TapeUpdate& update, const SumRecord& rec);

// The tape is not updated after all: both temporary files are closed and
// deleted, the database files untouched.
void DropTapeUpdate(TapeUpdate& update);

// With no volumes: the error line, the temporary DTA file deleted, nothing
// written. Otherwise both database files are checked and their new files
// created (a failure: the open message of that file, nothing changed), and
// the temporary DTA file is sorted into the new DTA file, flushed to disk.
void MergeDta(TapeUpdate& update, int volume_count);
// With volumes: the temporary SUM file sorted into the new SUM file, then
// both new files put in place (DTA first; right before, the tape's rows in
// the index are marked as being replaced: catalog_index::MarkReplacing)
// and both temporary files deleted.
// The temporary SUM file is deleted also with no volumes.
void MergeSum(TapeUpdate& update, int volume_count);
// After MergeSum with volumes, still under the database lock: the tape's
// rows replace its old ones in the index. A failure is a warning (Warn).
void WriteTapeIndex(const TapeUpdate& update);

}  // namespace kxp::kxt

#endif  // KXP_KXT_CATALOG_UPDATE_H_
