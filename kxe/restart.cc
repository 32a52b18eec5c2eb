#include "kxe/restart.h"

#include <string>
#include <vector>

#include "catalog/force_delete.h"
#include "console/console.h"
#include "kxe/chosen_names.h"
#include "kxe/labels.h"
#include "kxe/pass_journal.h"
#include "kxe/warning_box.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "platform/hostfs.h"
#include "ui/screen.h"

namespace kxp::kxe {

std::string VolumeFilePath(std::string_view temp_dir) {
  return FileInDir(temp_dir, kVolumeFileName);
}

// The length is given because a plain "\0" literal would make an empty text, and that means fresh.
Text FirstVolumeMarker() { return Text(std::string_view("\0", 1)); }

bool IsFresh(const Text& marker) { return marker.empty(); }

bool IsFirstVolume(const Text& marker) { return marker == FirstVolumeMarker(); }

bool SkipRecord(const Text& marker, const Text& normalized_label) {
  if (IsFresh(marker) || IsFirstVolume(marker)) return false;
  // Plain text order, so it means "completed" only as long as the diskettes are worked through in
  // ascending order of their normalized labels.
  return normalized_label <= marker;
}

std::optional<Text> ReadVolumeFile(std::string_view path) {
  std::optional<std::vector<std::string>> lines = hostfs::ReadTextLines(path);
  if (!lines || lines->empty()) return std::nullopt;
  Text marker;
  marker.assign(lines->front(), kLabelLength);
  return marker;
}

bool WriteVolumeFile(std::string_view path, const Text& label, filelock::FileLock& lock) {
  if (!lock.held() && filelock::LockWorkFile(path, lock).status != filelock::LockStatus::kLocked)
    return false;
  std::optional<hostfs::File> file = hostfs::File::Open(path, hostfs::OpenMode::kCreateShared);
  if (!file) return false;
  std::string line = label.str();
  line += '\n';
  const bool written = file->WriteAll(line.data(), line.size());
  return file->Close() && written;
}

void DeleteWorkFiles(std::string_view temp_dir) {
  const std::string volume_path = VolumeFilePath(temp_dir);
  if (!ForceDelete(volume_path) && hostfs::FileExists(volume_path)) return;
  (void)ForceDelete(WorkFilePath(temp_dir));
  (void)ForceDelete(ChosenFilePath(temp_dir));
  (void)ForceDelete(ChosenNamesPath(temp_dir));
  // The journal last: one left beside no work file belongs to no plan, and
  // the next plan's ordering removes it before it fills the work file.
  (void)ForceDelete(FileInDir(temp_dir, kNewJournalFileName));
  (void)ForceDelete(JournalPath(temp_dir));
}

void HoldWorkFile(const KxeSettings& settings, KxeRun& run) {
  std::string_view temp_dir = settings.control.temp_dir;
  filelock::LockOutcome locked = filelock::LockWorkFile(WorkFilePath(temp_dir), run.work_file_lock);
  if (locked.status != filelock::LockStatus::kLocked) FatalStop(kWorkFileError, locked.reason);
  // The temp files of replacements a killed run left (the plan's ordering
  // replaces these three): under the lock no replacement is under way.
  for (const std::string& path :
       {WorkFilePath(temp_dir), ChosenFilePath(temp_dir), ChosenNamesPath(temp_dir)})
    (void)hostfs::RemoveLeftReplacements(path);
}

FreshWorkFileGuard::FreshWorkFileGuard(const KxeSettings& settings, KxeRun& run)
    : settings_(settings) {
  HoldWorkFile(settings, run);
}

FreshWorkFileGuard::~FreshWorkFileGuard() {
  if (done_) return;
  const std::string path = WorkFilePath(settings_.control.temp_dir);
  std::optional<hostfs::DirEntry> entry = hostfs::StatEntry(path);
  if (!entry || entry->is_dir || entry->size != 0) return;
  (void)ForceDelete(path);
  (void)ForceDelete(ChosenFilePath(settings_.control.temp_dir));
}

void DetectRestart(const KxeSettings& settings, KxeRun& run) {
  const std::string work_path = WorkFilePath(settings.control.temp_dir);
  const std::string volume_path = VolumeFilePath(settings.control.temp_dir);
  const bool work_file_left = hostfs::FileExists(work_path);
  if (work_file_left) HoldWorkFile(settings, run);
  std::optional<hostfs::DirEntry> work = hostfs::StatEntry(work_path);
  if (settings.no_restart || (work_file_left && work && work->size == 0)) {
    DeleteWorkFiles(settings.control.temp_dir);
    return;
  }
  if (work_file_left) run.restart_marker = FirstVolumeMarker();
  // Only a volume file of one's own counts (locked as it is rewritten
  // later): one planted in a shared directory could skip every diskette.
  if (!hostfs::FileExists(volume_path) ||
      filelock::LockWorkFile(volume_path, run.volume_file_lock).status !=
          filelock::LockStatus::kLocked)
    return;
  // Every completed diskette is recorded by its label: an empty line is no
  // record, and taking it for a fresh run would replace the plan left.
  std::optional<Text> label = ReadVolumeFile(volume_path);
  if (label && !label->empty()) run.restart_marker = *label;
}

void ShowRestartBox(const Text& marker) {
  Text where(kRestartAtFirst);
  if (!IsFirstVolume(marker)) {
    where = kLastCompleted;
    where.append(marker.view());
  }
  ShowWarningBox(1, {Text(kRestartWarning), where});
  WriteAt(NextLine(1), 2, " ", kAttrCyan);
}

}  // namespace kxp::kxe
