#include "kxe/work_order.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/console.h"
#include "common/record_file.h"
#include "common/records.h"
#include "kxe/work_file.h"
#include "msort/msort.h"

namespace kxp::kxe {

bool WorkLabelLess(const void* a, const void* b) {
  const auto* pa = static_cast<const uint8_t*>(a) + work::kVolumeLabel;
  const auto* pb = static_cast<const uint8_t*>(b) + work::kVolumeLabel;
  return FieldText(pa, work::kVolumeLabelMax) < FieldText(pb, work::kVolumeLabelMax);
}

void OrderWorkFile(const KxeSettings& settings) {
  const Text path = WorkFilePath(settings.temp_dir);
  const MSortProc input = [&] {
    std::optional<RecordReader> reader = RecordReader::Open(path.view(), kWorkRecordSize);
    if (!reader) FatalStop(kSortOpenError);
    while (const uint8_t* image = reader->Next()) {
      if (!PassElement(image)) FatalStop(kSortElementError);
    }
  };
  const MSortProc output = [&] {
    std::optional<RecordWriter> writer = RecordWriter::CreateShared(path.view(), kWorkRecordSize);
    if (!writer) FatalStop(kWorkFileError);
    WorkImage image;
    while (FetchElement(image.data())) {
      if (!writer->Append(image.data())) FatalStop(kWorkFileError);
    }
    // Closing writes what is still buffered: a failure there is a lost record.
    if (!writer->Close()) FatalStop(kWorkFileError);
  };
  PrepareSortSettings();
  const int32_t count = static_cast<int32_t>(
      std::min<uint32_t>(settings.selected_count, std::numeric_limits<int32_t>::max()));
  if (MSort(count, kWorkRecordSize, settings.temp_dir.view(), input, WorkLabelLess, output) !=
      kMSortOk)
    FatalStop(kSortError);
}

}  // namespace kxp::kxe
