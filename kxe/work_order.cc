#include "kxe/work_order.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/console.h"
#include "common/record_file.h"
#include "common/records.h"
#include "kxe/labels.h"
#include "kxe/work_file.h"
#include "msort/msort.h"
#include "platform/filelock.h"
#include "platform/hostfs.h"

namespace kxp::kxe {

bool WorkLabelLess(const void* a, const void* b) {
  const auto* pa = static_cast<const uint8_t*>(a) + work::kVolumeLabel;
  const auto* pb = static_cast<const uint8_t*>(b) + work::kVolumeLabel;
  // In the form the pass compares: labels differing only in case or in
  // bytes 0 are one diskette, and the skip rule's "up to the last completed
  // label" holds only when the file stands in this order.
  return NormalizeLabel(Text(FieldText(pa, work::kVolumeLabelMax))) <
         NormalizeLabel(Text(FieldText(pb, work::kVolumeLabelMax)));
}

void OrderWorkFile(KxeSettings& settings) {
  const Text path = WorkFilePath(settings.temp_dir);
  const MSortProc input = [&] {
    std::optional<RecordReader> reader = RecordReader::Open(path.view(), kWorkRecordSize);
    if (!reader) FatalStop(kSortOpenError);
    while (const uint8_t* image = reader->Next()) {
      if (!PassElement(image)) FatalStop(kSortElementError);
    }
  };
  // Rewriting the work file in place would leave a short plan behind a
  // failed write or a kill, and a restart would resume it without a word.
  filelock::FileLock ordered_lock;
  const MSortProc output = [&] {
    bool opened = false;
    const bool replaced = hostfs::ReplaceFileAtomically(path.view(), "", [&](hostfs::File& out) {
      opened = true;
      RecordWriter writer(std::move(out), kWorkRecordSize);
      WorkImage image;
      while (FetchElement(image.data())) {
        if (!writer.Append(image.data())) return false;
      }
      std::optional<hostfs::File> written = writer.Release();
      if (!written) return false;
      out = std::move(*written);
      // Locked before the rename, so that no other run can take it.
      return filelock::LockOpenFile(out, ordered_lock);
    });
    if (!opened || !replaced) FatalStop(kWorkFileError);
    settings.work_file_lock = std::move(ordered_lock);
  };
  PrepareSortSettings();
  const int32_t count = static_cast<int32_t>(
      std::min<uint32_t>(settings.selected_count, std::numeric_limits<int32_t>::max()));
  if (MSort(count, kWorkRecordSize, settings.temp_dir.view(), input, WorkLabelLess, output) !=
      kMSortOk)
    FatalStop(kSortError);
}

}  // namespace kxp::kxe
