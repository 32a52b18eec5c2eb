#include "kxe/chosen_file.h"

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/text.h"
#include "kxe/selection.h"

namespace kxp::kxe {
namespace {

// A shortened name's basis and extension ("LONGFI~1.BAK": LONGFI, BAK).
struct Shortened {
  std::string_view basis;
  std::string_view ext;
};

std::optional<Shortened> ShortenedForm(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == stem.size()) return std::nullopt;
  for (char c : stem.substr(tilde + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return Shortened{stem.substr(0, tilde),
                   dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)};
}

// Whether two shortened names may stand for one long name: one extension,
// and bases cut from one stem (~1 to ~9 keep six characters, ~10 on five).
bool SameStem(const Shortened& a, const Shortened& b) {
  if (a.ext != b.ext) return false;
  const std::string_view shorter = a.basis.size() < b.basis.size() ? a.basis : b.basis;
  const std::string_view longer = a.basis.size() < b.basis.size() ? b.basis : a.basis;
  return longer.substr(0, shorter.size()) == shorter;
}

bool FitsEntry(const diskette::MediumFile& f, const DtaRecord& entry) {
  return diskette::CatalogSize(f.size) == entry.FileSize &&
         diskette::FileStampOf(f.mtime) == entry.FileStamp;
}

}  // namespace

ChosenFile FindChosenFile(const diskette::MediumContents& listing, const DtaRecord& entry) {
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
    if (!FitsEntry(f, entry)) {
      if (!found.file) {
        found.fit = ChosenFit::kChanged;
        if (!found.namesake) found.namesake = &f;
      }
      continue;
    }
    if (found.file) return {ChosenFit::kAmbiguousFile};
    found = {ChosenFit::kFound, &f};
  }
  if (!found.file) return found;
  // A shortened name is the file's only by the numbering of today: another
  // file of the same stem, size and time may have borne it when the entry
  // was catalogued.
  const std::optional<Shortened> form = ShortenedForm(name.view());
  if (!form) return found;
  for (const diskette::MediumFile& f : listing.files) {
    if (&f == found.file || f.dos_dir != *dir || !FitsEntry(f, entry)) continue;
    const Text other = NameWithoutBlanks(Text(f.file_name));
    const std::optional<Shortened> other_form = ShortenedForm(other.view());
    if (other_form && SameStem(*form, *other_form)) return {ChosenFit::kAmbiguousFile};
  }
  return found;
}

std::string WhatChanged(bool size_differs, bool time_differs) {
  if (size_differs && time_differs) return "size and time";
  return size_differs ? "size" : "time";
}

Resolution ResolveChosen(const diskette::MediumContents& listing, const DtaRecord& entry,
                         const ChosenName& name) {
  if (name.rows == 1) return FileAtPath(listing, name.path, name.size, name.mtime);
  if (name.rows > 1) return {nullptr, kWhyAmbiguous};
  const ChosenFile chosen = FindChosenFile(listing, entry);
  switch (chosen.fit) {
    case ChosenFit::kFound:
      return {chosen.file, {}};
    case ChosenFit::kAmbiguousDirectory:
    case ChosenFit::kAmbiguousFile:
      return {nullptr, kWhyAmbiguous};
    case ChosenFit::kChanged:
      return {nullptr,
              kWhyChanged +
                  WhatChanged(diskette::CatalogSize(chosen.namesake->size) != entry.FileSize,
                              diskette::FileStampOf(chosen.namesake->mtime) != entry.FileStamp)};
    case ChosenFit::kNoDirectory:
    case ChosenFit::kNoFile:
      break;
  }
  return {nullptr, kWhyNotFound};
}

Resolution FileAtPath(const diskette::MediumContents& listing, std::string_view path, uint64_t size,
                      int64_t mtime) {
  for (const diskette::MediumFile& f : listing.files) {
    if (f.path != path) continue;
    const bool size_differs = f.size != size;
    const bool time_differs = static_cast<int64_t>(f.mtime) != mtime;
    if (size_differs || time_differs)
      return {nullptr, kWhyChanged + WhatChanged(size_differs, time_differs)};
    return {&f, {}};
  }
  return {nullptr, kWhyNotFound};
}

}  // namespace kxp::kxe
