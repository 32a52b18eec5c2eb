// KXE's work file "KXE$$$$$.FIL" and volume file "KXE$$$$$.VOL" as a
// restart finds them after a broken-off run: the volume file's marker, the
// volume list shown from the work file, the next label the mount prompt
// names and the skip rule. Input: one byte choosing the work file record to
// look past, then the bytes given to both files.
#include <optional>
#include <string>

#include "catalog/record_file.h"
#include "console/console.h"
#include "kxe/diskette_pass.h"
#include "kxe/labels.h"
#include "kxe/restart.h"
#include "kxe/settings.h"
#include "kxe/volume_list.h"
#include "kxe/work_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint64_t index = in.Byte();
  const std::string_view bytes = in.Rest();
  fuzz::WriteScratch(kxe::kWorkFileName, bytes);
  fuzz::WriteScratch(kxe::kVolumeFileName, bytes);

  kxe::KxeSettings settings;
  settings.control.temp_dir = std::string(fuzz::ScratchDir());
  fuzz::FakeConsole console;

  std::optional<Text> marker = kxe::ReadVolumeFile(kxe::VolumeFilePath(settings.control.temp_dir));
  if (marker) {
    fuzz::Check(marker->length() <= 11, "marker over 11");
    if (!kxe::IsFresh(*marker)) kxe::ShowRestartBox(*marker);
  }
  try {
    // A record cut short at the end is no record, not an error.
    kxe::ShowVolumeList(settings);
  } catch (const ProgramEnd& end) {
    fuzz::Check(end.message == kxe::kVolumeListError, "volume list message");
  }

  const std::string work_path = kxe::WorkFilePath(settings.control.temp_dir);
  std::optional<RecordReader> reader = RecordReader::Open(work_path, kxe::kWorkRecordSize);
  fuzz::Check(reader.has_value(), "work file not opened");
  // NextLabel reads the file again for each record: the first few do.
  for (int i = 0; i < 4; ++i) {
    const uint8_t* image = reader->Next();
    if (image == nullptr) break;
    kxe::WorkRecord rec = kxe::DecodeWork(image);
    const Text label = kxe::NormalizeLabel(rec.VolumeLabel);
    if (marker) (void)kxe::SkipRecord(*marker, label);
    (void)kxe::SafeDisketteName(rec.FileName);
    const Text next = kxe::NextLabel(work_path, index, label);
    fuzz::Check(next != label || next == kxe::kNoNextLabel, "the next label must differ");
  }
  return 0;
}
