#include "kxe/work_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "catalog/force_delete.h"
#include "catalog/record_file.h"
#include "catalog/records.h"
#include "console/console.h"
#include "kxe/chosen_names.h"
#include "kxe/labels.h"
#include "kxe/pass_journal.h"
#include "kxe/restart.h"
#include "kxe/work_file.h"
#include "msort/msort.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxe {

namespace {

bool LabelLessAt(const void* a, const void* b, size_t offset, int max) {
  const auto* pa = static_cast<const uint8_t*>(a) + offset;
  const auto* pb = static_cast<const uint8_t*>(b) + offset;
  // In the form the pass compares: labels differing only in case or in
  // bytes 0 are one diskette, and the skip rule's "up to the last completed
  // label" holds only when the file stands in this order.
  return NormalizeLabel(Text(FieldText(pa, max))) < NormalizeLabel(Text(FieldText(pb, max)));
}

int32_t SortCount(uint64_t n) {
  return static_cast<int32_t>(std::min<uint64_t>(n, std::numeric_limits<int32_t>::max()));
}

// Feeds every record of `path` to the sort.
MSortProc InputOf(const std::string& path, size_t record_size) {
  return [path, record_size] {
    std::optional<RecordReader> reader = RecordReader::Open(path, record_size);
    if (!reader) FatalStop(kSortOpenError, HostReason(path));
    while (const uint8_t* image = reader->Next()) {
      if (!PassElement(image)) FatalStop(kSortElementError, MSortFailureReason());
    }
  };
}

// Puts a new work file in place of the old one in one step, filled by
// `fill`, locked before the rename so that no other run can take it; the
// run's lock moves to it.
void ReplaceWorkFile(const KxeSettings& settings, KxeRun& run,
                     const std::function<bool(RecordWriter&)>& fill) {
  const std::string path = WorkFilePath(settings.control.temp_dir);
  filelock::FileLock ordered_lock;
  bool opened = false;
  const bool replaced = hostfs::ReplaceFileAtomically(path, "", [&](hostfs::File& out) {
    opened = true;
    RecordWriter writer(std::move(out), kWorkRecordSize);
    if (!fill(writer)) return false;
    std::optional<hostfs::File> written = writer.Release();
    if (!written) return false;
    out = std::move(*written);
    return filelock::LockOpenFile(out, ordered_lock);
  });
  if (!opened || !replaced) FatalStop(kWorkFileError, HostReason(path));
  run.work_file_lock = std::move(ordered_lock);
}

}  // namespace

bool WorkLabelLess(const void* a, const void* b) {
  return LabelLessAt(a, b, work::kVolumeLabel, work::kVolumeLabelMax);
}

bool ChosenLabelLess(const void* a, const void* b) {
  return LabelLessAt(a, b, dta::kVolumeLabel, dta::kVolumeLabelMax);
}

namespace {

// What the sort carries for a chosen entry: its DtaRecord, then its place
// in the selection (u32), which finds its full name afterwards.
constexpr size_t kOrderedSize = kDtaRecordSize + 4;

// The journal of an earlier plan is no journal of the new one: gone before
// the new work file is filled. FatalStop when one is left.
void RemoveOldJournal(std::string_view temp_dir) {
  for (const std::string& path :
       {FileInDir(temp_dir, kNewJournalFileName), JournalPath(temp_dir)}) {
    if (!ForceDelete(path) && hostfs::FileExists(path)) FatalStop(kWorkFileError, HostReason(path));
  }
}

}  // namespace

void OrderWorkFile(const KxeSettings& settings, KxeRun& run) {
  std::string_view temp_dir = settings.control.temp_dir;
  const std::string chosen_path = ChosenFilePath(temp_dir);
  const MSortProc input = [&] {
    std::optional<RecordReader> reader = RecordReader::Open(chosen_path, kDtaRecordSize);
    if (!reader) FatalStop(kSortOpenError, HostReason(chosen_path));
    std::array<uint8_t, kOrderedSize> element{};
    uint32_t place = 0;
    while (const uint8_t* image = reader->Next()) {
      std::copy(image, image + kDtaRecordSize, element.begin());
      StoreI32(element.data() + kDtaRecordSize, static_cast<int32_t>(place++));
      if (!PassElement(element.data())) FatalStop(kSortElementError, MSortFailureReason());
    }
  };
  // Rewriting any of the files in place would leave a short plan behind a
  // failed write or a kill. The chosen entries and their names go in place
  // first: a work file that exists filled always has both beside it.
  const MSortProc output = [&] {
    RemoveOldJournal(temp_dir);
    ReplaceWorkFile(settings, run, [&](RecordWriter& work) {
      bool ok = true;
      ChosenNames names;
      names.plan = NewPlanNumber();
      const bool chosen_replaced =
          hostfs::ReplaceFileAtomically(chosen_path, "", [&](hostfs::File& out) {
            RecordWriter chosen(std::move(out), kDtaRecordSize);
            std::array<uint8_t, kOrderedSize> element{};
            while (FetchElement(element.data())) {
              if (!chosen.Append(element.data()) ||
                  !work.Append(WorkOfChosen(element.data()).data()))
                ok = false;
              const auto place = static_cast<uint32_t>(LoadI32(element.data() + kDtaRecordSize));
              names.names.push_back(place < run.chosen_names.size() ? run.chosen_names[place]
                                                                    : ChosenName{});
            }
            std::optional<hostfs::File> written = chosen.Release();
            if (!written) return false;
            out = std::move(*written);
            return ok;
          });
      if (!chosen_replaced || !ok) return false;
      const std::string bytes = EncodeChosenNames(names);
      return hostfs::ReplaceFileAtomically(ChosenNamesPath(temp_dir), "", [&](hostfs::File& out) {
        return out.WriteAll(bytes.data(), bytes.size());
      });
    });
  };
  PrepareSortSettings();
  if (MSort(SortCount(run.selected_count), kOrderedSize, temp_dir, input, ChosenLabelLess,
            output) != kMSortOk)
    FatalStop(kSortError, MSortFailureReason());
}

bool WorkFileInOrder(std::string_view work_path) {
  std::optional<RecordReader> reader = RecordReader::Open(work_path, kWorkRecordSize);
  if (!reader) return true;
  WorkImage previous{};
  bool first = true;
  while (const uint8_t* image = reader->Next()) {
    if (!first && WorkLabelLess(image, previous.data())) return false;
    std::copy(image, image + kWorkRecordSize, previous.begin());
    first = false;
  }
  return true;
}

void OrderResumedWorkFile(const KxeSettings& settings, KxeRun& run) {
  const std::string path = WorkFilePath(settings.control.temp_dir);
  std::optional<hostfs::DirEntry> entry = hostfs::StatEntry(path);
  if (!entry) FatalStop(kSortOpenError, HostReason(path));
  (void)ForceDelete(ChosenFilePath(settings.control.temp_dir));
  (void)ForceDelete(ChosenNamesPath(settings.control.temp_dir));
  const MSortProc output = [&] {
    RemoveOldJournal(settings.control.temp_dir);
    ReplaceWorkFile(settings, run, [](RecordWriter& work) {
      WorkImage image;
      while (FetchElement(image.data())) {
        if (!work.Append(image.data())) return false;
      }
      return true;
    });
  };
  PrepareSortSettings();
  if (MSort(SortCount(entry->size / kWorkRecordSize), kWorkRecordSize, settings.control.temp_dir,
            InputOf(path, kWorkRecordSize), WorkLabelLess, output) != kMSortOk)
    FatalStop(kSortError, MSortFailureReason());
  if (!IsFresh(run.restart_marker)) run.restart_marker = FirstVolumeMarker();
}

}  // namespace kxp::kxe
