// The diskette pass: diskette by diskette of the ordered work file, the
// mount prompt until the diskette with the right label is in the drive,
// the deletions ("OK   ", or "ERROR" and why, per file), SHELVER run for
// it, and the volume file naming it as completed once the next diskette
// begins.
//
// Each chosen entry's own file is removed (kxe/chosen_file.h): the file at
// its full path with its exact size and time when KXE$$$$$.NAM gives it one,
// else the one file of the medium in its catalogued directory with its
// catalogued name, size and time as KXE$$$$$.DTA records them. A work file
// left without KXE$$$$$.DTA (by an older run) removes only root files that
// are still the one root entry of that name in the catalog. Any other case
// is "ERROR" and nothing is removed.
//
// On each diskette every entry is resolved against one listing of the
// medium, and the pass journal (kxe/pass_journal.h) holds the results on
// disk, before the first deletion; the diskette's files are then removed
// in one batch (DisketteMedium::RemoveAll: one journalled write of a FAT
// image) and the entries recorded as done in one write.
// A resumed pass skips done entries and checks the others only against the
// file recorded for them.
#ifndef KXP_KXE_DISKETTE_PASS_H_
#define KXP_KXE_DISKETTE_PASS_H_

#include <memory>
#include <string>

#include "catalog/text.h"
#include "kxe/settings.h"
#include "media/diskette_medium.h"
#include "media/drives.h"

namespace kxp::kxe {

inline constexpr const char kNoNextLabel[] = "NONE       ";
inline constexpr const char kMountText[] = " and hit [ENTER] or [ESC] to terminate.";
inline constexpr const char kNextIs[] = "Next is ";
inline constexpr const char kNoLabelText[] = "IO/ERROR    ";
inline constexpr const char kOnDriveText[] = " on diskette drive !";
inline constexpr const char kMountedText[] = " is currently mounted !";
// After "OK   " for a file a run before this one deleted (the restart of a
// diskette that was not completed).
inline constexpr const char kDeletedBefore[] = "deleted before the restart";
// Standard error's line when the user gives up at a mount prompt.
inline constexpr const char kGivenUp[] =
    "given up at a mount prompt: the chosen files left are not deleted; the next run resumes";

// A catalogued file name that may be deleted from a diskette's root: it
// holds no "\", "/" or ":" and is not "..", so drive + name cannot reach
// outside the root. A catalog is outside input.
bool SafeDisketteName(const Text& file_name);

// The normalized label of the first record after record `index` (0-based)
// of the work file whose label differs from `wanted`; "NONE       " at
// the end of the file or on any error.
Text NextLabel(std::string_view work_path, uint64_t index, const Text& wanted);

// The medium the mount prompt found, listed once for all its deletions.
struct MountedMedium {
  std::unique_ptr<diskette::DisketteMedium> medium;  // nullptr: none (`error` says why)
  diskette::MediumContents listing;
  std::string error;
  // The library's image it is, for SHELVER (kxe/recatalog.h); empty for
  // any other drive.
  std::string image;
};

// The mount prompt for `wanted` until the drive (of `drives`) holds a
// diskette with that label (Enter) or the user gives up (Esc: FatalStop
// with an empty text and exit code 1, which keeps the work files for a
// restart). A label of blanks or bytes 0 counts as no label ("IO/ERROR
// "), so an entry catalogued without one can never be matched. A drive
// that is an image library (media/image_library.h) holds, at each prompt,
// its one image with the label wanted; none is an empty drive, unless the
// library holds damaged images, which are named ("DISK01      not found;
// damaged: bad.img !"); two or more are named on the line ("DISK01      in
// 2 images: a.img, b.img !") and neither is taken, and so is the one image
// that does not read whole ("DISK01      in a damaged image: a.img !").
// `whole`: the wanted medium's whole label (medium_label::FullLabelIdentity)
// when the catalog keeps one longer than the label; then a medium cut to
// the same label but of another whole label is another medium, named by
// its whole label.
MountedMedium MountDiskette(const KxeSettings& settings, diskette::Drives& drives,
                            const Text& wanted, const Text& next, const std::string& whole = {});

// The whole pass. Sets the discard flag when the work file is done, and
// run.not_deleted to the chosen entries of the plan whose file was not
// deleted (by this pass or the ones it resumes); FatalStop("Error on
// KXE$$$$$.FIL file") when the work file cannot be opened or read, or the
// journal cannot be written (the host reason names the file). Esc at a
// mount prompt ends the run with exit code 1: its plan stays undone.
// When SHELVER does not renew a diskette's catalog (not started, or a
// non-zero exit), an "ERR : " line names the diskette and SHELVER's status
// and the run ends as Esc at the next mount prompt would end it, with exit
// code 1: the plan stays, and a restart begins with that diskette. The
// diskettes are those of `drives` (diskette::HostDrives() in the program).
void DiskettePass(KxeSettings& settings, KxeRun& run, diskette::Drives& drives);

}  // namespace kxp::kxe

#endif  // KXP_KXE_DISKETTE_PASS_H_
