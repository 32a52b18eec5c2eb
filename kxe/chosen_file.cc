#include "kxe/chosen_file.h"

#include <cstdint>
#include <string>

#include "common/text.h"

namespace kxp::kxe {

namespace {

// Names compared without their blanks: a DOS name holds none, and a
// catalog may store it padded ("OLD1    .BAK") or not.
bool SameName(const Text& a, const Text& b) {
  auto blank_free = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out.push_back(c);
    return out;
  };
  return blank_free(a.view()) == blank_free(b.view());
}

}  // namespace

ChosenFile FindChosenFile(const diskette::MediumListing& listing, const DtaRecord& entry) {
  const std::string* dir = nullptr;
  for (const std::string& d : listing.dos_dirs) {
    if (StoredDirName(NormalizeDir(Text(d)).view()) != entry.DirName) continue;
    if (dir) return {ChosenFit::kAmbiguousDirectory};
    dir = &d;
  }
  if (!dir) return {ChosenFit::kNoDirectory};
  ChosenFile found{ChosenFit::kNoFile};
  for (const diskette::MediumFile& f : listing.files) {
    if (f.dos_dir != *dir || !SameName(f.file_name, entry.FileName)) continue;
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
