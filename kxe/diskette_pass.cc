#include "kxe/diskette_pass.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/diskette_medium.h"
#include "common/fat_diskette.h"
#include "common/record_file.h"
#include "common/records.h"
#include "kxe/chosen_file.h"
#include "kxe/labels.h"
#include "kxe/recatalog.h"
#include "kxe/restart.h"
#include "kxe/selection.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "platform/hostfs.h"
#include "ui/screen.h"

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

// What the drive holds at the prompt for `wanted`: a diskette's label, and
// for an image library the image that bears `wanted` (empty otherwise).
struct InDrive {
  std::optional<Text> label;
  std::string image;
};

// Blanks and bytes 0 name no diskette: matching them to an entry
// catalogued without a label would clear whatever unlabelled diskette is
// in the drive.
std::optional<Text> UsableLabel(const std::optional<std::string>& found) {
  if (!found) return std::nullopt;
  Text label = MountedLabel(Text(*found));
  if (label.view().find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
  return label;
}

InDrive DriveHolds(const Text& drive, const Text& wanted) {
  if (drive.empty()) return {};
  if (std::optional<std::string> library = diskette::DriveLibrary(drive.at(1))) {
    // The autochanger loads the one image with the label wanted; none, or
    // two that could not be told apart, is an empty drive.
    InDrive held;
    int matches = 0;
    for (const diskette::LibraryImage& image : diskette::LibraryImages(*library)) {
      if (UsableLabel(image.label) != wanted) continue;
      ++matches;
      held = {wanted, image.path};
    }
    return matches == 1 ? held : InDrive{};
  }
  std::string error;
  std::unique_ptr<diskette::DisketteMedium> medium = diskette::OpenDiskette(drive.at(1), &error);
  return {UsableLabel(medium ? medium->Label() : std::nullopt), {}};
}

}  // namespace

std::string MountDiskette(const KxeSettings& settings, const Text& wanted, const Text& next) {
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
    const InDrive held = DriveHolds(settings.diskette_drive, wanted);
    const std::optional<Text>& found = held.label;
    if (found && *found == wanted) return held.image;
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

namespace {

inline constexpr const char kRootDir[] = "\\";

// Whether the chosen entries' file beside the work file fits it record for
// record; an older run's work file has none, and one that does not fit
// belongs to no plan of this work file.
bool ChosenFileFits(const Text& temp_dir) {
  std::optional<RecordReader> work =
      RecordReader::Open(WorkFilePath(temp_dir).view(), kWorkRecordSize);
  std::optional<RecordReader> chosen =
      RecordReader::Open(ChosenFilePath(temp_dir).view(), kDtaRecordSize);
  if (!work || !chosen) return false;
  for (;;) {
    const uint8_t* w = work->Next();
    const uint8_t* c = chosen->Next();
    if (!w || !c) {
      if (w || chosen->error()) return false;
      // A record cut short at the end of the work file is no record; the
      // chosen entry written for it is passed over with it.
      if (work->error()) return work->partial_end();
      return !c;
    }
    if (!ChosenMatchesWork(c, w)) return false;
  }
}

// For a work file without its entries: the catalog's root entries, by
// label and blank-free name, so that only a root file that still is the
// catalogued one is removed.
using RootEntries = std::multimap<std::pair<std::string, std::string>, DtaRecord>;

RootEntries CatalogRootEntries(const KxeSettings& settings) {
  RootEntries entries;
  const Text dta_path = ForceExtension(settings.database_path(), "DTA");
  std::optional<RecordReader> reader = RecordReader::Open(dta_path.view(), kDtaRecordSize);
  if (!reader) return entries;
  while (const uint8_t* image = reader->Next()) {
    DtaRecord r;
    DecodeDta(image, r);
    if (r.DirName != kRootDir) continue;
    entries.emplace(std::make_pair(r.VolumeLabel.str(), NameWithoutBlanks(r.FileName).str()), r);
  }
  return entries;
}

// The catalog entry a work record of an older run stands for, when the
// catalog holds exactly one in the diskette's root.
std::optional<DtaRecord> RootEntryOf(const RootEntries& entries, const WorkRecord& work) {
  auto [first, last] = entries.equal_range({work.VolumeLabel.str(), work.FileName.str()});
  if (first == last || std::next(first) != last) return std::nullopt;
  return first->second;
}

// The diskette now in the drive, listed once for all its deletions.
struct MountedDiskette {
  std::unique_ptr<diskette::DisketteMedium> medium;
  diskette::MediumListing listing;
};

MountedDiskette ReadMounted(const KxeSettings& settings, const std::string& image) {
  MountedDiskette mounted;
  std::string error;
  mounted.medium = image.empty() ? diskette::OpenDiskette(settings.diskette_drive.at(1), &error)
                                 : diskette::FatImageDiskette(image);
  if (mounted.medium) mounted.listing = mounted.medium->List();
  return mounted;
}

// Removes the file `entry` stands for; false when there is none that fits
// it, or it cannot be removed.
bool RemoveChosen(MountedDiskette& mounted, const std::optional<DtaRecord>& entry) {
  if (!mounted.medium || !entry || !SafeDisketteName(NameWithoutBlanks(entry->FileName)))
    return false;
  const ChosenFile chosen = FindChosenFile(mounted.listing, *entry);
  if (chosen.fit != ChosenFit::kFound) return false;
  std::string error;
  return mounted.medium->Remove(*chosen.file, &error);
}

// SHELVER could not renew the diskette's catalog: the plan stays with the
// diskette not completed, so that a restart begins with it and runs SHELVER
// again, and the run ends as if given up at the next mount prompt.
void RenewOrStop(KxeSettings& settings, const Text& label, const std::string& image) {
  const RecatalogOutcome outcome = Recatalog(settings, image);
  if (outcome.renewed) return;
  Text message("Catalog of ");
  message.append(TrimBlanksRight(label.view()));
  message.append(" not renewed: ");
  message.append(outcome.why);
  ErrorLine(message);
  FatalStop("", message.str(), 1);
}

}  // namespace

void DiskettePass(KxeSettings& settings, KxeRun& run) {
  if (!IsFresh(run.restart_marker)) {
    ShowRestartBox(run.restart_marker);
    if (IsFirstVolume(run.restart_marker)) run.restart_marker.clear();
  }
  const Text work_path = WorkFilePath(settings.control.temp_dir);
  std::optional<RecordReader> reader = RecordReader::Open(work_path.view(), kWorkRecordSize);
  if (!reader) FatalStop(kWorkFileError, HostReason(work_path.view()));
  std::optional<RecordReader> chosen;
  if (ChosenFileFits(settings.control.temp_dir)) {
    chosen = RecordReader::Open(ChosenFilePath(settings.control.temp_dir).view(), kDtaRecordSize);
    if (!chosen)
      FatalStop(kWorkFileError, HostReason(ChosenFilePath(settings.control.temp_dir).view()));
  }
  const RootEntries root_entries = chosen ? RootEntries{} : CatalogRootEntries(settings);
  Text current;
  std::string current_image;  // the library's image for `current`, if any
  MountedDiskette mounted;
  bool deletion_tried = false;
  uint64_t index = 0;
  for (const uint8_t* image; (image = reader->Next()) != nullptr; ++index) {
    const WorkRecord record = DecodeWork(image);
    std::optional<DtaRecord> entry;
    if (chosen) {
      const uint8_t* chosen_image = chosen->Next();
      if (!chosen_image)
        FatalStop(kWorkFileError, HostReason(ChosenFilePath(settings.control.temp_dir).view(),
                                             chosen->ErrorText()));
      entry.emplace();
      DecodeDta(chosen_image, *entry);
    }
    const Text label = NormalizeLabel(record.VolumeLabel);
    if (SkipRecord(run.restart_marker, label)) continue;
    if (label != current) {
      if (deletion_tried) {
        RenewOrStop(settings, current, current_image);
        deletion_tried = false;
      }
      if (!current.empty()) {
        GapLine(kAttrLightGrey);
        // A volume file that cannot be written costs only a longer restart.
        (void)WriteVolumeFile(VolumeFilePath(settings.control.temp_dir), current,
                              run.volume_file_lock);
      }
      current_image = MountDiskette(settings, label, NextLabel(work_path, index, label));
      current = label;
      mounted = ReadMounted(settings, current_image);
    }
    const uint8_t row = NextLine(1);
    Text shown = record.FileName;
    shown.resize(12);
    WriteAt(row, 2, "Delete : ", kAttrCyan);
    WriteAt(row, 11, shown, kAttrLightCyan);
    if (!chosen) entry = RootEntryOf(root_entries, record);
    const bool deleted = RemoveChosen(mounted, entry);
    WriteAt(row, 24, deleted ? "OK   " : "ERROR", deleted ? kAttrLightGreen : kAttrLightRed);
    deletion_tried = true;
  }
  // The file holds size / 25 records: a cut-short last one is none.
  if (reader->error() && !reader->partial_end())
    FatalStop(kWorkFileError, HostReason(work_path.view(), reader->ErrorText()));
  reader.reset();
  if (deletion_tried) RenewOrStop(settings, current, current_image);
  run.discard_work_files = true;
}

}  // namespace kxp::kxe
