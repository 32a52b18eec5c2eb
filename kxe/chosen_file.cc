#include "kxe/chosen_file.h"

#include <cstdint>
#include <string>

#include "common/text.h"
#include "kxe/selection.h"

namespace kxp::kxe {

ChosenFile FindChosenFile(const diskette::MediumListing& listing, const DtaRecord& entry) {
  const std::string* dir = nullptr;
  for (const std::string& d : listing.dos_dirs) {
    if (StoredDirName(NormalizeDir(Text(d)).view()) != entry.DirName) continue;
    if (dir) return {ChosenFit::kAmbiguousDirectory};
    dir = &d;
  }
  if (!dir) return {ChosenFit::kNoDirectory};
  // Names compared without their blanks: a DOS name holds none, and a
  // catalog may store it padded ("OLD1    .BAK") or not.
  const Text name = NameWithoutBlanks(entry.FileName);
  ChosenFile found{ChosenFit::kNoFile};
  for (const diskette::MediumFile& f : listing.files) {
    if (f.dos_dir != *dir || NameWithoutBlanks(Text(f.file_name)) != name) continue;
    if (diskette::CatalogSize(f.size) != entry.FileSize ||
        diskette::FileStampOf(f.mtime) != entry.FileStamp) {
      if (!found.file) found.fit = ChosenFit::kChanged;
      continue;
    }
    if (found.file) return {ChosenFit::kAmbiguousFile};
    found = {ChosenFit::kFound, &f};
  }
  return found;
}

}  // namespace kxp::kxe
