// The catalog's index of full names: one SQLite file beside the DTA and SUM
// files ("NAME.KXI") that keeps, for every file a medium's last catalogue
// listed, what the 101-byte record cannot hold: the whole path on the
// medium as the archive or file system stores it, the exact size, the time
// to the second and, for a tape, the tape file. The schema is in
// docs/FORMAT.md ("The index of full names").
//
// The index only adds to the catalog, never decides it. Its rows of a
// medium are current while the medium's SumRecord still carries the
// CatalogStamp they were written with and no catalogue of the medium is
// under way (MarkReplacing); otherwise (a program that keeps no index
// rewrote the catalog, or a run was cut off between its first rename and
// the index's commit) readers ignore them and show the records alone.
// Every failure here comes back as a warning text that names the index and
// the reason; no caller stops its main job for one.
#ifndef KXP_CATALOG_CATALOG_INDEX_H_
#define KXP_CATALOG_CATALOG_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"

namespace kxp::catalog_index {

// PRAGMA user_version of the schema this code reads and writes.
inline constexpr int kSchemaVersion = 3;
// PRAGMA application_id of every index ("KXI1").
inline constexpr int32_t kApplicationId = 0x4B584931;

// How long a program waits for an index another program holds locked (a
// reader for a writer's commit, a writer for readers) before it gives its
// warning: KXP_INDEX_WAIT_MS, milliseconds from 0 to kMaxWaitMilliseconds,
// read at each open. Unset, empty or any other value: the default.
inline constexpr int kDefaultWaitMilliseconds = 3000;
inline constexpr int kMaxWaitMilliseconds = 600000;
int WaitMilliseconds();

// The index of the database whose DTA file is `dta_path` (a host path):
// the same path with the extension "KXI" (ForceExtension's rule).
std::string IndexPathFor(const std::string& dta_path);

// One catalogued file.
struct FileRow {
  // The record the row belongs to: its FileName, DirName and ArchiveName
  // (code page 437, as in the record; trailing blanks do not count), and
  // its FileSize and FileStamp, which tell records of one name apart.
  std::string file_name;
  std::string dir_name;
  std::string archive_name;
  int32_t record_size = 0;
  int32_t record_stamp = 0;
  // The full path on the medium, '/'-separated, the bytes the medium holds
  // (no NUL byte); a zip's code page 437 name (no UTF-8 flag, no UTF-8)
  // converted to UTF-8, as media/tape_archive reads it.
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;                  // seconds since the epoch, UTC
  std::optional<int> tape_file;       // the tape file (volume) number
  std::optional<std::string> sha256;  // 32 raw bytes, when hashed
};

// The rows of one medium as one catalogue wrote them.
struct MediumRows {
  Text label;  // the records' VolumeLabel
  // The medium's whole label (medium_label::FullLabel, the records' code
  // page 437), where the cataloguer knows it; empty: none kept (NULL).
  std::string full_label;
  // Whether the rows of every label of the same identity
  // (medium_label::LabelIdentity: "disk1" and "DISK1") go, as kxp-shelver
  // replaces a medium; else only those of `label` itself, as KXT replaces
  // a tape.
  bool replaces_identity = false;
  int32_t catalog_stamp = 0;   // its SumRecord's CatalogStamp
  std::vector<FileRow> files;  // in the order the catalogue listed them
  // The medium left the catalog (kxforget): its rows go and no medium is
  // written in their place; a missing index is not created for it.
  bool forgotten = false;
};

// A row naming `record` (its key fields, size and stamp), the rest empty.
FileRow RowOf(const DtaRecord& record);

// Whether `row` names `record` (same key fields, size and stamp).
bool RowNamesRecord(const FileRow& row, const DtaRecord& record);

// The path as UTF-8 text: valid UTF-8 as it is, every byte of an invalid
// sequence as "\xNN".
std::string PathText(std::string_view path);

// The stamp a catalogue of `label` is to store: `stamp`, unless the
// index's rows of that medium (of any label of its identity) already carry
// it (two catalogues within one second); then the second next to it, so
// that rows left from the earlier one can never pass for the later one's.
// An index that cannot be read gives `stamp`.
int32_t DistinctStamp(const std::string& index_path, const Text& label, int32_t stamp);

// Replaces every row of `rows.label` (with `rows.replaces_identity`, of
// every label of its identity) with `rows` in one transaction, creating the
// index when it does not exist and adding the columns an older file lacks
// (AddMissingColumns), and clears the media's marks (MarkReplacing). Called
// after the database's renames, under the database lock. Empty when done,
// else the warning ("index <path>: <reason>"); the index then holds the
// rows it held before.
std::string ReplaceMedium(const std::string& index_path, const MediumRows& rows);

// A catalogue of `labels` is about to put the database files in place:
// called under the database lock right before the DTA file's rename. Each
// label is marked in one transaction, so that its rows no longer count as
// current: from the DTA file's rename on, the medium's records may already
// be the new ones while the SUM file (and its stamp) is still the old one.
// ReplaceMedium clears the mark with the new rows. No index (or one never
// written): nothing to mark. `marked` (may be null) gets the labels that
// were not marked before (a mark left by a run that was cut off stays).
// Empty when done, else the warning; the writer goes on with its catalogue
// then, unless `*locked` (may be null) is set: another program held the
// index locked for longer than WaitMilliseconds(), and a writer stops before
// its renames rather than leave rows that are not the catalog's.
std::string MarkReplacing(const std::string& index_path, const std::vector<Text>& labels,
                          std::vector<Text>* marked = nullptr, bool* locked = nullptr);
// The catalogue renamed nothing after all: the marks it made (`marked` of
// MarkReplacing, never one it found) go, and those rows count as current
// again. Empty when done, else the warning.
std::string ClearReplacing(const std::string& index_path, const std::vector<Text>& labels);

// A medium as the index holds it.
struct IndexedMedium {
  std::string label;  // UTF-8, trailing blanks cut
  // Its whole label (UTF-8, trailing blanks cut); nullopt when the index
  // keeps none (KXT's tapes, a file written before the column).
  std::optional<std::string> full_label;
  int32_t catalog_stamp = 0;
  int64_t file_count = 0;
  // Marked by a catalogue that has not written its rows (MarkReplacing):
  // the rows are not current, whatever the stamp.
  bool replacing = false;
  // Every row's path, in row order, each followed by a NUL byte: what a
  // reader scans for names without fetching rows. Valid until the next call
  // on the reader.
  std::string_view paths;
  // Every row's long name (the path's part after its last '/'), the same
  // way; an index of version 1 gives the whole paths here (their long
  // names are the same).
  std::string_view names;
};

// What ForEachMedium reads of each medium's rows besides its counts.
enum class MediumText { kNone, kPaths, kNames };

// An index opened for reading. Not copyable; one thread.
class IndexReader {
 public:
  // Opens the index at `index_path`. nullptr without a warning when there
  // is none; nullptr with *warning when it cannot be opened or is no index
  // of this schema. A left-over transaction of a run that was cut off is
  // rolled back where the file may be written, so that the index shows the
  // rows from before it.
  static std::unique_ptr<IndexReader> Open(const std::string& index_path, std::string* warning);
  ~IndexReader();
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;

  // Every medium, in label order; false with *warning when the index
  // cannot be read to its end (what was handed out stays valid as rows).
  // Without `with_paths` each medium's `paths` is left empty (and not read).
  bool ForEachMedium(const std::function<void(const IndexedMedium&)>& medium, std::string* warning,
                     bool with_paths = true) {
    return ForEachMedium(medium, warning, with_paths ? MediumText::kPaths : MediumText::kNone);
  }
  // The same with `paths` or `names` filled as `text` says (the other left
  // empty).
  bool ForEachMedium(const std::function<void(const IndexedMedium&)>& medium, std::string* warning,
                     MediumText text);
  // The stamp of `label`'s rows (UTF-8, as IndexedMedium gives it);
  // nullopt when it has none or the index cannot be read.
  std::optional<int32_t> StampOf(const std::string& label);
  // The rows of `label` (UTF-8, as IndexedMedium gives it) in row order,
  // from row `first` on (0 for all), handed out until `row` returns false.
  bool ForEachRow(const std::string& label, int64_t first,
                  const std::function<bool(const FileRow&)>& row, std::string* warning);

  // The same for all rows with their record's fields alone (the rest
  // left empty): what a reader pairs rows with records by.
  bool ForEachRowKey(const std::string& label, const std::function<void(const FileRow&)>& row,
                     std::string* warning);

  // Row `seq` of `label` alone, into `row` (its path, size, mtime, tape
  // file and hash; with `keys` its record's fields too): a look-up by the
  // row's key in the file. False when there is none; *warning (may be
  // null) is set when the index cannot be read.
  bool RowAt(const std::string& label, int64_t seq, FileRow& row, bool keys, std::string* warning);

  // The rows `seqs` of `label` (row numbers, ascending, none twice), each
  // handed to `row` with its place in `seqs`, as RowAt gives them without
  // `keys`: rows that lie close together are read in one pass over them,
  // each chunk of names once. A row that is not there is not handed out.
  // False with *warning when the index cannot be read.
  bool RowsAt(const std::string& label, const std::vector<int64_t>& seqs,
              const std::function<void(size_t at, const FileRow& row)>& row, std::string* warning);

  // From now on every call reads the index as it is now (one read
  // transaction until the reader goes): for a reader that reads rows long
  // after it chose them. With the index's log no writer waits for it.
  void HoldSnapshot();
  // Whether pages are mapped rather than read (the default: read); a
  // reader that looks rows up one by one all over a large index keeps its
  // memory small without, and a larger page cache of its own.
  void MapPages(bool map);

  const std::string& path() const { return path_; }

 private:
  struct Db;
  struct Opened {};  // only Open makes readers
  // The id of `label`'s medium (this schema), nullopt when it has none;
  // *failed set when the index cannot be read.
  std::optional<int64_t> MediumId(const std::string& label, bool* failed);

 public:
  IndexReader(Opened, std::string path);

 private:
  std::string path_;
  std::unique_ptr<Db> db_;
};

// What a check of the index file itself finds (kxlist --check): SQLite's
// own check of every page (PRAGMA quick_check), the schema, and for every
// medium that its file_count and paths agree with its rows. Each problem
// is one line naming the index. Nothing is written, not even a journal's
// roll-back. `present` is false when there is no index (no problem).
struct IndexFileCheck {
  bool present = false;
  std::vector<std::string> problems;
};
IndexFileCheck CheckIndexFile(const std::string& index_path);

// The UTF-8 form the index stores a record's label and key fields in.
std::string IndexText(std::string_view field);

}  // namespace kxp::catalog_index

#endif  // KXP_CATALOG_CATALOG_INDEX_H_
