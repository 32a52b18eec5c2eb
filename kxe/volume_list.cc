/*
 * Reads the work file record by record and writes the labels to the screen, dropping one that
 * equals the label just before it. Only that previous label is remembered, so a label that recurs
 * after a different one is listed again.
 */
#include "kxe/volume_list.h"

#include <optional>
#include <string>

#include "catalog/record_file.h"
#include "console/console.h"
#include "kxe/labels.h"
#include "kxe/work_file.h"
#include "ui/screen.h"

namespace kxp::kxe {

void ShowVolumeList(const KxeSettings& settings) {
  uint8_t row = NextLine(1);
  WriteAt(row, 2, kVolumesToUse, kAttrCyan);
  const std::string path = WorkFilePath(settings.control.temp_dir);
  std::optional<RecordReader> reader = RecordReader::Open(path, kWorkRecordSize);
  if (!reader) FatalStop(kVolumeListError, HostReason(path));
  std::optional<Text> last;
  int count = 0;
  while (const uint8_t* image = reader->Next()) {
    const Text label = ListedLabel(DecodeWork(image).VolumeLabel);
    if (last && label == *last) continue;
    // The sixth label makes count 6, which opens a new row and resets it to 1, so it lands at
    // column 20 + 12 * 0 = 20.
    if (++count > 5) {
      row = NextLine(1);
      WriteAt(row, 2, " ", kAttrLightGrey);
      count = 1;
    }
    WriteAt(row, 20 + 12 * (count - 1), label, kAttrLightCyan);
    last = label;
  }
  // The file holds size / 25 records: a cut-short last one is none.
  if (reader->error() && !reader->partial_end())
    FatalStop(kVolumeListError, HostReason(path, reader->ErrorText()));
  WriteAt(NextLine(1), 2, Text(std::string(78, '-')), kAttrLightGrey);
}

}  // namespace kxp::kxe
