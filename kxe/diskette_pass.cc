#include "kxe/diskette_pass.h"

#include <optional>
#include <string>

#include "common/console.h"
#include "common/record_file.h"
#include "kxe/labels.h"
#include "kxe/recatalog.h"
#include "kxe/restart.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "platform/hostfs.h"
#include "platform/screen.h"
#include "platform/volume_label.h"

namespace kxp::kxe {

bool SafeDisketteName(const Text& file_name) {
  if (file_name.view().find_first_of("\\/:") != std::string_view::npos) return false;
  return file_name != "..";
}

Text NextLabel(const Text& work_path, uint64_t index, const Text& wanted) {
  std::optional<hostfs::File> file = hostfs::File::Open(work_path.view(), hostfs::OpenMode::kRead);
  if (!file || !file->Seek((index + 1) * kWorkRecordSize)) return kNoNextLabel;
  RecordReader reader(std::move(*file), kWorkRecordSize, 64);
  while (const uint8_t* image = reader.Next()) {
    const Text label = NormalizeLabel(DecodeWork(image).VolumeLabel);
    if (label != wanted) return label;
  }
  return kNoNextLabel;
}

namespace {

// A blank at column 2 on a new message line: the gap after a failed try.
void GapLine(uint8_t attr) { WriteAt(NextLine(1), 2, " ", attr); }

std::optional<Text> MountedDisketteLabel(const Text& drive) {
  if (drive.empty()) return std::nullopt;
  std::optional<std::string> found = volume_label::DriveLabel(drive.at(1));
  if (!found) return std::nullopt;
  // Blanks and bytes 0 name no diskette: matching them to an entry
  // catalogued without a label would clear whatever unlabelled diskette is
  // in the drive.
  Text label = MountedLabel(Text(*found));
  if (label.view().find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
  return label;
}

}  // namespace

void MountDiskette(const KxeSettings& settings, const Text& wanted, const Text& next) {
  for (;;) {
    uint8_t row = NextLine(1);
    WriteAt(row, 2, "Mount ", kAttrCyan);
    WriteAt(row, 8, wanted, kAttrWhite);
    WriteAt(row, 20, kMountText, kAttrCyan);
    WriteAt(row, 60, kNextIs, kAttrCyan);
    WriteAt(row, 68, next, kAttrLightMagenta);
    DiscardKeys();
    KeyCode key = 0;
    while (key != kKeyEnter && key != kKeyEsc) key = WaitKey();
    if (key == kKeyEsc) FatalStop("");
    std::optional<Text> found = MountedDisketteLabel(settings.diskette_drive);
    if (found && *found == wanted) return;
    row = NextLine(1);
    if (found) {
      WriteAt(row, 8, *found, kAttrLightRed);
      WriteAt(row, 20, kMountedText, kAttrRed);
    } else {
      WriteAt(row, 8, kNoLabelText, kAttrLightRed);
      WriteAt(row, 20, kOnDriveText, kAttrRed);
    }
    GapLine(kAttrCyan);
  }
}

void DiskettePass(KxeSettings& settings) {
  if (!IsFresh(settings.restart_marker)) {
    ShowRestartBox(settings.restart_marker);
    if (IsFirstVolume(settings.restart_marker)) settings.restart_marker.clear();
  }
  const Text work_path = WorkFilePath(settings.temp_dir);
  std::optional<RecordReader> reader = RecordReader::Open(work_path.view(), kWorkRecordSize);
  if (!reader) FatalStop(kWorkFileError);
  Text current;
  bool deletion_tried = false;
  uint64_t index = 0;
  for (const uint8_t* image; (image = reader->Next()) != nullptr; ++index) {
    const WorkRecord record = DecodeWork(image);
    const Text label = NormalizeLabel(record.VolumeLabel);
    if (SkipRecord(settings.restart_marker, label)) continue;
    if (label != current) {
      if (deletion_tried) {
        Recatalog(settings);
        deletion_tried = false;
      }
      if (!current.empty()) {
        GapLine(kAttrLightGrey);
        // A volume file that cannot be written costs only a longer restart.
        (void)WriteVolumeFile(VolumeFilePath(settings.temp_dir), current,
                              settings.volume_file_lock);
      }
      MountDiskette(settings, label, NextLabel(work_path, index, label));
      current = label;
    }
    const uint8_t row = NextLine(1);
    Text shown = record.FileName;
    shown.resize(12);
    WriteAt(row, 2, "Delete : ", kAttrCyan);
    WriteAt(row, 11, shown, kAttrLightCyan);
    Text path = settings.diskette_drive;
    path.append(record.FileName.view());
    const bool deleted = SafeDisketteName(record.FileName) && ForceDelete(path);
    WriteAt(row, 24, deleted ? "OK   " : "ERROR", deleted ? kAttrLightGreen : kAttrLightRed);
    deletion_tried = true;
  }
  // The file holds size / 25 records: a cut-short last one is none.
  if (reader->error() && !reader->partial_end()) FatalStop(kWorkFileError);
  reader.reset();
  if (deletion_tried) Recatalog(settings);
  settings.discard_work_files = true;
}

}  // namespace kxp::kxe
