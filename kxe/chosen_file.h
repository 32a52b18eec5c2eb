// Which file on a mounted diskette a chosen catalog entry stands for. The
// entry names a file by its catalogued short name and directory (the
// DirName rule, docs/FORMAT.md) and was chosen for its size and time, so
// the file is removed only when exactly one file of the medium fits all
// of them: the directory the DirName names (one, not two that share a cut
// "~" form), the catalogued name (the medium's short-name rule, so a long
// name or a case twin is found as kxp-shelver catalogued it), the size and
// the time at the catalog's resolution. Anything else is no file.
#ifndef KXP_KXE_CHOSEN_FILE_H_
#define KXP_KXE_CHOSEN_FILE_H_

#include "common/diskette_medium.h"
#include "common/records.h"

namespace kxp::kxe {

enum class ChosenFit {
  kFound,
  kNoDirectory,         // no directory of the medium has that DirName
  kAmbiguousDirectory,  // more than one has
  kNoFile,              // no file of that name there
  kChanged,             // files of that name, none with the catalogued size and time
  kAmbiguousFile,       // several fit equally
};

struct ChosenFile {
  ChosenFit fit = ChosenFit::kNoFile;
  const diskette::MediumFile* file = nullptr;  // into the listing, when found
};

// The file of `listing` that `entry` (its FileName, DirName, FileSize and
// FileStamp) stands for.
ChosenFile FindChosenFile(const diskette::MediumListing& listing, const DtaRecord& entry);

}  // namespace kxp::kxe

#endif  // KXP_KXE_CHOSEN_FILE_H_
