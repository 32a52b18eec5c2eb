// Restart state of KXE: the volume file "KXE$$$$$.VOL" (the normalized
// label of the last diskette whose work is complete, one line), the restart
// marker read from it, the restart box and the skip rule of the diskette
// pass.
//
// The marker is a text of up to 11 characters in one of three states:
// fresh (empty: select anew), from the first volume (the single byte 0: a
// work file exists, no diskette of it was completed) and after a label.
#ifndef KXP_KXE_RESTART_H_
#define KXP_KXE_RESTART_H_

#include <optional>

#include "catalog/text.h"
#include "kxe/settings.h"
#include "platform/filelock.h"

namespace kxp::kxe {

inline constexpr const char kVolumeFileName[] = "KXE$$$$$.VOL";
inline constexpr const char kRestartWarning[] =
    "WARNING this is a restart, otherwise restart with /NORESTART";
inline constexpr const char kRestartAtFirst[] = "Restart at FIRST volume";
inline constexpr const char kLastCompleted[] = "Last completed : ";

// The temp directory (empty or ending in "\") followed by the name.
std::string VolumeFilePath(std::string_view temp_dir);

// The marker of the state "from the first volume".
Text FirstVolumeMarker();
bool IsFresh(const Text& marker);
bool IsFirstVolume(const Text& marker);
// The skip rule: a record whose normalized label is at or below a label
// marker belongs to a diskette completed in the earlier run.
bool SkipRecord(const Text& marker, const Text& normalized_label);

// The first line of the volume file, cut to 11; nullopt when the file
// cannot be opened or read, or holds no line.
std::optional<Text> ReadVolumeFile(std::string_view path);
// Rewrites the volume file with `label` as its only line, locking it first
// with `lock` unless that is held already. The file lies in a directory
// that may be shared: a link or another user's file at the name is not
// written through. False on any failure, also when another run holds it.
bool WriteVolumeFile(std::string_view path, const Text& label, filelock::FileLock& lock);

// Deletes the plan's files, the volume file first: a volume file left
// without its work file would stop every later run until /NORESTART. A
// volume file that cannot be deleted keeps the rest too. Then the work
// file, the chosen entries and their names, and the pass journal last.
// Missing files are passed over.
void DeleteWorkFiles(std::string_view temp_dir);

// Locks the work file for the rest of the run (run.work_file_lock),
// creating it empty when it is missing. FatalStop("Error on KXE$$$$$.FIL
// file") when another run holds it or it cannot be locked. A fresh run
// takes it before the selection writes the file.
void HoldWorkFile(const KxeSettings& settings, KxeRun& run);

// Held around a fresh run's selection: takes the work file's lock
// (HoldWorkFile), and when the selection is left by an error stop, removes
// the (still empty) work file and the entries chosen so far: a selection
// broken off is no plan.
class FreshWorkFileGuard {
 public:
  FreshWorkFileGuard(const KxeSettings& settings, KxeRun& run);
  ~FreshWorkFileGuard();
  FreshWorkFileGuard(const FreshWorkFileGuard&) = delete;
  FreshWorkFileGuard& operator=(const FreshWorkFileGuard&) = delete;
  // The selection has ended normally.
  void Done() { done_ = true; }

 private:
  const KxeSettings& settings_;
  bool done_ = false;
};

// Start-up: with /NORESTART the old work files are deleted (the marker
// stays fresh); otherwise an existing work file gives "from the first
// volume" and an existing volume file's first line, unless empty, the label
// to resume after. An empty work file is no plan (a selection broken off
// by a kill): the run is fresh, and the files beside it are deleted. An existing work file is
// locked first (HoldWorkFile), so that nothing of another run's is touched; that is its only
// message. A volume file is read only when it can be locked as one's own (no link, not another
// user's): else it is passed over.
void DetectRestart(const KxeSettings& settings, KxeRun& run);

// The restart box, then a blank at column 2 in attribute 3 on the next
// message line. The marker must not be fresh.
void ShowRestartBox(const Text& marker);

}  // namespace kxp::kxe

#endif  // KXP_KXE_RESTART_H_
