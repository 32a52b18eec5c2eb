#include "kxt/catalog_update.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/force_delete.h"
#include "console/console.h"
#include "msort/msort.h"
#include "platform/page_release.h"

namespace kxp::kxt {

// ---- Paths -----------------------------------------------------------------------------

namespace {

// What differs between the DTA and the SUM file.
struct FileKind {
  size_t record_size;
  size_t label_offset;
  int label_max;
  const char* open_original;
  const char* read_original;
  const char* write_original;
  const char* open_temp;
  const char* read_temp;
  const char* write_temp;
  const char* sort_error;
  MSortLess less;
};

bool DtaImagesLess(const void* a, const void* b) {
  return DtaImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}
bool SumImagesLess(const void* a, const void* b) {
  return SumImageLess(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

const FileKind kDta = {kDtaRecordSize,
                       dta::kVolumeLabel,
                       dta::kVolumeLabelMax,
                       "Unable to open original DTA file",
                       "Unable to read original DTA file",
                       "Unable to write original DTA file",
                       "Unable to open temporary DTA file",
                       "Unable to read temporary DTA file",
                       "Unable to write temporary DTA file",
                       "Sort error on temporary DTA file",
                       &DtaImagesLess};
const FileKind kSum = {kSumRecordSize,
                       sum::kVolumeLabel,
                       sum::kVolumeLabelMax,
                       "Unable to open original SUM file",
                       "Unable to read original SUM file",
                       "Unable to write original SUM file",
                       "Unable to open temporary SUM file",
                       "Unable to read temporary SUM file",
                       "Unable to write temporary SUM file",
                       "Sort error on temporary SUM file",
                       &SumImagesLess};

constexpr const char kPassFailed[] = "Unable to pass element to MSort";

const FileKind& KindOf(CatalogReplacement::Which which) {
  return which == CatalogReplacement::Which::kDta ? kDta : kSum;
}

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  std::optional<std::string> host_a = hostfs::ToHostPath(a);
  std::optional<std::string> host_b = hostfs::ToHostPath(b);
  if (!host_a || !host_b) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*host_a, *host_b, ec);
}

// Copies every record of `original` whose label is not the tape's into a
// new temporary file, block by block. A database that is itself the
// temporary file (one named after the work files, in the temp directory)
// would be emptied by creating it: refused.
std::optional<RecordWriter> CopyOtherLabels(const FileKind& kind, const std::string& original,
                                            const std::string& temp_path, const Text& label,
                                            int32_t& count, int32_t& left_out) {
  std::optional<RecordReader> in = RecordReader::Open(original, kind.record_size);
  if (!in) FatalStop(kind.open_original, HostReason(original));
  if (SameFile(original, temp_path))
    FatalStop(kind.open_temp, HostReason(temp_path, "is the database itself"));
  std::optional<RecordWriter> out = RecordWriter::CreateShared(temp_path, kind.record_size);
  if (!out) FatalStop(kind.open_temp, HostReason(temp_path));

  const size_t size = kind.record_size;
  for (;;) {
    RecordReader::Block block = in->NextBlock();
    if (block.records == 0) break;
    // Keep the other labels' records, moved together at the front.
    size_t kept = 0;
    for (size_t i = 0; i < block.records; ++i) {
      const uint8_t* rec = block.data + i * size;
      if (FieldText(rec + kind.label_offset, kind.label_max) == label.view()) continue;
      if (kept != i) std::memcpy(block.data + kept * size, rec, size);
      ++kept;
    }
    if (!out->AppendBlock(block.data, kept)) FatalStop(kind.write_temp, HostReason(temp_path));
    count += static_cast<int32_t>(kept);
    left_out += static_cast<int32_t>(block.records - kept);
  }
  if (in->error()) FatalStop(kind.read_original, HostReason(original, in->ErrorText()));
  // Nothing reads the original again: its cached pages go now, beside the
  // tape program's runs, not when the new file replaces it.
  hostfs::ReleaseInBackground(in->file(), hostfs::PageRelease::kDropCleanPages);
  return out;
}

void CloseTemp(std::optional<RecordWriter>& temp, const FileKind& kind, const std::string& path) {
  if (!temp) return;
  bool ok = temp->Close();
  const int err = errno;
  temp.reset();
  errno = err;
  if (!ok) FatalStop(kind.write_temp, HostReason(path));
}

// What a failed sort's files say: the run file at fault, or the run
// directory without room for the runs; empty for a failure of memory.
std::string SortFailureReason(uint8_t rc, const std::string& run_dir) {
  std::string reason = MSortFailureReason();
  if (reason.empty() && rc == kMSortNoDiskSpace) {
    reason = HostReason(run_dir.empty() ? "." : NormalizedDir(run_dir),
                        "not enough free space for the sort's run files");
  }
  return reason;
}

// Sorts the temporary file with MSort into the new database file of
// `which`, written whole and flushed; nothing is put in place here. The
// input must be exactly the `count` records the update wrote (a file that
// changed under the run is no catalog), and the new file must receive every
// record passed: anything else is the sort's failure.
void SortInto(CatalogReplacement& replacement, CatalogReplacement::Which which,
              const std::string& temp_path, const std::string& run_dir, int32_t count) {
  const FileKind& kind = KindOf(which);
  const size_t size = kind.record_size;
  int64_t passed = 0;
  bool written = false;

  auto input = [&] {
    std::optional<RecordReader> in = RecordReader::Open(temp_path, size);
    if (!in) FatalStop(kind.open_temp, HostReason(temp_path));
    std::vector<uint8_t> one(size);
    for (;;) {
      // Whole records straight into the sort's memory while it has room.
      uint32_t room = 0;
      if (auto* dest = static_cast<uint8_t*>(ElementRoom(&room))) {
        const size_t got = in->ReadRecords(dest, room);
        if (got == 0) break;
        if (!PassElements(static_cast<uint32_t>(got))) FatalStop(kPassFailed, MSortFailureReason());
        passed += static_cast<int64_t>(got);
        continue;
      }
      // A full memory (PassElement writes its run), the count reached or a
      // failure: one record at a time.
      if (in->ReadRecords(one.data(), 1) == 0) break;
      if (passed == count) FatalStop(kind.sort_error, temp_path + ": more records than written");
      if (!PassElement(one.data())) FatalStop(kPassFailed, MSortFailureReason());
      ++passed;
    }
    if (in->error()) FatalStop(kind.read_temp, HostReason(temp_path, in->ErrorText()));
    if (passed != count) FatalStop(kind.sort_error, temp_path + ": fewer records than written");
  };

  auto output = [&] {
    bool incomplete = false;
    CatalogReplacement::Failure failure;
    bool ok = replacement.Write(
        which,
        [&](hostfs::File& out) {
          RecordWriter::Options options;
          options.start_writeback = true;
          RecordWriter writer(std::move(out), size, options);
          // Straight into the writer's block.
          for (;;) {
            size_t room = 0;
            uint8_t* dest = writer.Room(&room);
            if (dest == nullptr) return false;
            const uint32_t got = FetchElements(dest, static_cast<uint32_t>(room));
            if (!writer.Commit(got)) return false;
            if (got < room) break;
          }
          std::optional<hostfs::File> done = writer.Release();
          if (!done) return false;
          out = std::move(*done);
          // A sort that failed while delivering ends early.
          if (static_cast<int64_t>(writer.records()) != passed) {
            incomplete = true;
            return false;
          }
          return true;
        },
        failure);
    if (incomplete) return;  // MSort's result reports it
    if (!ok) FatalStop(kind.write_original, failure.reason);
    written = true;
  };

  PrepareSortSettings();
  uint8_t rc = MSort(count, static_cast<uint16_t>(size), run_dir, input, kind.less, output);
  if (rc != kMSortOk || !written) FatalStop(kind.sort_error, SortFailureReason(rc, run_dir));
}

}  // namespace

std::string TempDtaPath(std::string_view temp_dir) { return FileInDir(temp_dir, kTempDtaName); }
std::string TempSumPath(std::string_view temp_dir) { return FileInDir(temp_dir, kTempSumName); }

// ---- The steps -------------------------------------------------------------------------

void RemoveOldEntries(TapeUpdate& update) {
  // A database missing when the run took its lock may have been put in
  // place by another run since: locked before it is read, or the other
  // run's update would be lost under this one's.
  if (update.database_lock && !update.database_lock->held()) {
    if (std::optional<std::string> holder =
            LockCatalog(update.database_path, *update.database_lock)) {
      FatalStop(filelock::kDatabaseInUseMessage, *holder);
    }
  }
  InfoLine(kRemovingInfo, 2);
  filelock::LockOutcome dta_lock =
      filelock::LockWorkFile(TempDtaPath(update.temp_dir), update.temp_dta_lock);
  if (dta_lock.status != filelock::LockStatus::kLocked) FatalStop(kDta.open_temp, dta_lock.reason);
  filelock::LockOutcome sum_lock =
      filelock::LockWorkFile(TempSumPath(update.temp_dir), update.temp_sum_lock);
  if (sum_lock.status != filelock::LockStatus::kLocked) FatalStop(kSum.open_temp, sum_lock.reason);
  update.dta_count = 0;
  update.sum_count = 0;
  update.old_records = 0;
  update.temp_dta.reset();
  update.temp_sum.reset();
  update.temp_dta = CopyOtherLabels(kDta, update.database_path, TempDtaPath(update.temp_dir),
                                    update.tape_label, update.dta_count, update.old_records);
  update.temp_sum = CopyOtherLabels(kSum, WithExtension(update.database_path, "SUM"),
                                    TempSumPath(update.temp_dir), update.tape_label,
                                    update.sum_count, update.old_records);
}

void AppendTempDta(TapeUpdate& update, const DtaRecord& rec) {
  DtaImage image = EncodeDta(rec);
  if (!update.temp_dta || !update.temp_dta->Append(image.data()))
    FatalStop(kDta.write_temp, HostReason(TempDtaPath(update.temp_dir)));
  ++update.dta_count;
}

void AppendTempSum(TapeUpdate& update, const SumRecord& rec) {
  SumImage image = EncodeSum(rec);
  if (!update.temp_sum || !update.temp_sum->Append(image.data()))
    FatalStop(kSum.write_temp, HostReason(TempSumPath(update.temp_dir)));
  ++update.sum_count;
}

void DropTapeUpdate(TapeUpdate& update) {
  // Their contents are thrown away: a failed close changes nothing.
  update.temp_dta.reset();
  update.temp_sum.reset();
  ForceDelete(TempDtaPath(update.temp_dir));
  ForceDelete(TempSumPath(update.temp_dir));
}

void MergeDta(TapeUpdate& update, int volume_count) {
  const std::string temp = TempDtaPath(update.temp_dir);
  CloseTemp(update.temp_dta, kDta, temp);
  if (volume_count == 0) {
    ForceDelete(temp);
    ErrorLine(kNoVolumesMessage);
    return;
  }
  InfoLine(kSortingDtaInfo);
  // Both database files must be replaceable before anything is written.
  CatalogReplacement::Failure failure;
  update.replacement.reset();
  std::optional<CatalogReplacement> replacement =
      CatalogReplacement::Begin(update.database_path, failure);
  if (!replacement) FatalStop(KindOf(failure.file).open_original, failure.reason);
  // Held here while the sort runs, so that a stop removes both new files at once.
  SortInto(*replacement, CatalogReplacement::Which::kDta, temp, update.temp_dir, update.dta_count);
  update.replacement.emplace(std::move(*replacement));
}

void MergeSum(TapeUpdate& update, int volume_count) {
  const std::string temp = TempSumPath(update.temp_dir);
  CloseTemp(update.temp_sum, kSum, temp);
  if (volume_count != 0) {
    if (!update.replacement) FatalStop(kSum.sort_error);
    std::optional<CatalogReplacement> replacement = std::move(update.replacement);
    update.replacement.reset();
    InfoLine(kSortingSumInfo);
    SortInto(*replacement, CatalogReplacement::Which::kSum, temp, update.temp_dir,
             update.sum_count);
    CatalogReplacement::Failure failure;
    // The tape's rows stop counting as current before its records change.
    std::vector<Text> marked;
    auto mark = [&] {
      if (update.index_path.empty()) return;
      update.index_warning =
          catalog_index::MarkReplacing(update.index_path, {update.tape_label}, &marked);
      if (!update.index_warning.empty()) Warn(update.index_warning);
    };
    if (!replacement->Commit(update.database_lock, failure, mark)) {
      // Nothing renamed: the old rows are the catalog's still.
      if (!replacement->dta_placed() && !marked.empty()) {
        const std::string warning = catalog_index::ClearReplacing(update.index_path, marked);
        if (!warning.empty()) Warn(warning);
      }
      FatalStop(KindOf(failure.file).write_original, failure.reason);
    }
    // The old DTA file's blocks are freed only now, after both renames and
    // the flush: freeing them between the renames would hold the mixed
    // state open for as long.
    if (update.database_lock) update.database_lock->LetReplacedGo();
    // Only now: until both files are in place the temporary files hold
    // every record the database is to receive.
    ForceDelete(TempDtaPath(update.temp_dir));
  }
  ForceDelete(temp);
}

void WriteTapeIndex(const TapeUpdate& update) {
  if (update.index_path.empty()) return;
  const std::string warning = catalog_index::ReplaceMedium(update.index_path, update.index_rows);
  if (!warning.empty() && warning != update.index_warning) Warn(warning);
}

}  // namespace kxp::kxt
