// Which file on a mounted diskette a chosen catalog entry stands for.
//
// With its full name from the index (kxe/chosen_names.h), an entry is the
// file at that path on the medium with exactly that size and time; nothing
// else, on a directory diskette or a FAT image alike (there the long name
// is that path: a short name freed and given to a new file does not make
// the new file the chosen one).
//
// Without one, the entry names a file by its catalogued short name and
// directory (the DirName rule, docs/FORMAT.md) and was chosen for its size
// and time, so the file is the one file of the medium that fits all of
// them: the directory the DirName names (one, not two that share a cut "~"
// form), the catalogued name (the medium's short-name rule, so a long name
// or a case twin is found as kxp-shelver catalogued it), the size and the
// time at the catalog's resolution; and a shortened name ("~n") that
// another file of that directory with the same stem, size and time could
// bear as well (the names of a directory are numbered anew as its files
// come and go) is no file either. Anything else is no file.
#ifndef KXP_KXE_CHOSEN_FILE_H_
#define KXP_KXE_CHOSEN_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/records.h"
#include "kxe/chosen_names.h"
#include "media/diskette_medium.h"

namespace kxp::kxe {

enum class ChosenFit {
  kFound,
  kNoDirectory,         // no directory of the medium has that DirName
  kAmbiguousDirectory,  // more than one has
  kNoFile,              // no file of that name there
  kChanged,             // files of that name, none with the catalogued size and time
  kAmbiguousFile,       // several fit equally, or could bear the name
};

struct ChosenFile {
  ChosenFit fit = ChosenFit::kNoFile;
  const diskette::MediumFile* file = nullptr;  // into the listing, when found
  // For kChanged: the first file of that name (what changed in it).
  const diskette::MediumFile* namesake = nullptr;
};

// The file of `listing` that `entry` (its FileName, DirName, FileSize and
// FileStamp) stands for, by the rule without a full name.
ChosenFile FindChosenFile(const diskette::MediumContents& listing, const DtaRecord& entry);

// The reasons an "ERROR" line of the pass gives.
inline constexpr const char kWhyNotFound[] = "not found";
inline constexpr const char kWhyAmbiguous[] = "ambiguous name";
inline constexpr const char kWhyChanged[] = "changed since catalogued: ";
inline constexpr const char kWhyNotDeleted[] = "could not delete: ";

// The file to delete, or why there is none.
struct Resolution {
  const diskette::MediumFile* file = nullptr;  // into the listing
  std::string why;                             // when there is no file
};

// The file of `listing` that the chosen `entry` with its full name `name`
// stands for.
Resolution ResolveChosen(const diskette::MediumContents& listing, const DtaRecord& entry,
                         const ChosenName& name);

// The file of `listing` at `path` (the medium's bytes) with exactly `size`
// and `mtime`: a full name, or the file the pass journal recorded.
Resolution FileAtPath(const diskette::MediumContents& listing, std::string_view path, uint64_t size,
                      int64_t mtime);

// "size", "time" or "size and time": what differs.
std::string WhatChanged(bool size_differs, bool time_differs);

}  // namespace kxp::kxe

#endif  // KXP_KXE_CHOSEN_FILE_H_
