#include "kxt/catalog_update.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/console.h"
#include "msort/msort.h"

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

// True when both paths name one existing file.
bool SameFile(const Text& a, const Text& b) {
  std::optional<std::string> host_a = hostfs::ToHostPath(a.view());
  std::optional<std::string> host_b = hostfs::ToHostPath(b.view());
  if (!host_a || !host_b) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*host_a, *host_b, ec);
}

// Copies every record of `original` whose label is not the tape's into a
// new temporary file, block by block. A database that is itself the
// temporary file (one named after the work files, in the temp directory)
// would be emptied by creating it: refused.
std::optional<RecordWriter> CopyOtherLabels(const FileKind& kind, const Text& original,
                                            const Text& temp_path, const Text& label,
                                            int32_t& count) {
  std::optional<RecordReader> in = RecordReader::Open(original.view(), kind.record_size);
  if (!in) FatalStop(kind.open_original);
  if (SameFile(original, temp_path)) FatalStop(kind.open_temp);
  std::optional<RecordWriter> out = RecordWriter::CreateShared(temp_path.view(), kind.record_size);
  if (!out) FatalStop(kind.open_temp);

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
    if (!out->AppendBlock(block.data, kept)) FatalStop(kind.write_temp);
    count += static_cast<int32_t>(kept);
  }
  if (in->error()) FatalStop(kind.read_original);
  return out;
}

void CloseTemp(std::optional<RecordWriter>& temp, const FileKind& kind) {
  if (!temp) return;
  bool ok = temp->Close();
  temp.reset();
  if (!ok) FatalStop(kind.write_temp);
}

// Sorts the temporary file with MSort over the database file. The new file
// replaces the database file only when it holds every record passed.
// `database_lock` (DTA only) moves to the new file across the rename.
void SortOver(const FileKind& kind, const Text& temp_path, const Text& database,
              const Text& new_path, const Text& run_dir, int32_t count,
              filelock::DatabaseLock* database_lock) {
  const size_t size = kind.record_size;
  int64_t passed = 0;
  bool replaced = false;

  auto input = [&] {
    std::optional<RecordReader> in = RecordReader::Open(temp_path.view(), size);
    if (!in) FatalStop(kind.open_temp);
    for (;;) {
      RecordReader::Block block = in->NextBlock();
      if (block.records == 0) break;
      for (size_t i = 0; i < block.records; ++i) {
        if (!PassElement(block.data + i * size)) FatalStop(kPassFailed);
        ++passed;
      }
    }
    if (in->error()) FatalStop(kind.read_temp);
  };

  auto output = [&] {
    bool opened = false;
    bool incomplete = false;
    bool ok =
        hostfs::ReplaceFileAtomically(database.view(), new_path.view(), [&](hostfs::File& out) {
          opened = true;
          RecordWriter::Options options;
          options.start_writeback = true;
          RecordWriter writer(std::move(out), size, options);
          std::vector<uint8_t> element(size);
          while (FetchElement(element.data())) {
            if (!writer.Append(element.data())) return false;
          }
          std::optional<hostfs::File> written = writer.Release();
          if (!written) return false;
          out = std::move(*written);
          const auto fetched = static_cast<int64_t>(writer.records());
          // A sort that failed while delivering ends early: keep the old file.
          if (fetched != passed) {
            incomplete = true;
            return false;
          }
          return !database_lock || database_lock->LockSuccessor(out);
        });
    if (database_lock) {
      if (ok)
        database_lock->SuccessorInPlace();
      else
        database_lock->DropSuccessor();
    }
    if (incomplete) return;  // MSort's result reports it
    if (!opened) FatalStop(kind.open_original);
    if (!ok) FatalStop(kind.write_original);
    replaced = true;
  };

  PrepareSortSettings();
  uint8_t rc = MSort(count, static_cast<uint16_t>(size), run_dir.view(), input, kind.less, output);
  if (rc != kMSortOk || !replaced) FatalStop(kind.sort_error);
}

}  // namespace

Text TempDtaPath(const Text& temp_dir) { return FileInDir(temp_dir, kTempDtaName); }
Text TempSumPath(const Text& temp_dir) { return FileInDir(temp_dir, kTempSumName); }
Text NewDtaPath(const Text& database_path) {
  return ForceExtension(database_path, kNewDtaExtension);
}
Text NewSumPath(const Text& database_path) {
  return ForceExtension(database_path, kNewSumExtension);
}

// ---- The steps -------------------------------------------------------------------------

void RemoveOldEntries(TapeUpdate& update) {
  InfoLine(kRemovingInfo, 2);
  filelock::LockOutcome dta_lock =
      filelock::LockWorkFile(TempDtaPath(update.temp_dir).view(), update.temp_dta_lock);
  if (dta_lock.status != filelock::LockStatus::kLocked) FatalStop(kDta.open_temp, dta_lock.reason);
  filelock::LockOutcome sum_lock =
      filelock::LockWorkFile(TempSumPath(update.temp_dir).view(), update.temp_sum_lock);
  if (sum_lock.status != filelock::LockStatus::kLocked) FatalStop(kSum.open_temp, sum_lock.reason);
  update.dta_count = 0;
  update.sum_count = 0;
  update.temp_dta.reset();
  update.temp_sum.reset();
  update.temp_dta = CopyOtherLabels(kDta, update.database_path, TempDtaPath(update.temp_dir),
                                    update.tape_label, update.dta_count);
  update.temp_sum =
      CopyOtherLabels(kSum, SumPathFor(update.database_path), TempSumPath(update.temp_dir),
                      update.tape_label, update.sum_count);
}

void AppendTempDta(TapeUpdate& update, const DtaRecord& rec) {
  DtaImage image = EncodeDta(rec);
  if (!update.temp_dta || !update.temp_dta->Append(image.data())) FatalStop(kDta.write_temp);
  ++update.dta_count;
}

void AppendTempSum(TapeUpdate& update, const SumRecord& rec) {
  SumImage image = EncodeSum(rec);
  if (!update.temp_sum || !update.temp_sum->Append(image.data())) FatalStop(kSum.write_temp);
  ++update.sum_count;
}

void MergeDta(TapeUpdate& update, int volume_count) {
  CloseTemp(update.temp_dta, kDta);
  const Text temp = TempDtaPath(update.temp_dir);
  if (volume_count == 0) {
    ForceDelete(temp);
    ErrorLine(kNoVolumesMessage);
    return;
  }
  InfoLine(kSortingDtaInfo);
  SortOver(kDta, temp, update.database_path, NewDtaPath(update.database_path), update.temp_dir,
           update.dta_count, update.database_lock);
  ForceDelete(temp);
}

void MergeSum(TapeUpdate& update, int volume_count) {
  CloseTemp(update.temp_sum, kSum);
  const Text temp = TempSumPath(update.temp_dir);
  if (volume_count != 0) {
    InfoLine(kSortingSumInfo);
    const Text database = SumPathFor(update.database_path);
    SortOver(kSum, temp, database, NewSumPath(update.database_path), update.temp_dir,
             update.sum_count, nullptr);
  }
  ForceDelete(temp);
}

}  // namespace kxp::kxt
