// What makes two labels one medium, for every program and companion that
// tells media apart (KXE's pass, kxp-shelver and its image libraries, the
// index readers, kxfind): one rule, here.
//
// A medium's identity is its label as KXE normalizes it: bytes 0 as
// blanks, cut or filled with blanks to 11 characters, a..z upper case
// ("disk1" and "DISK1" are one medium). Stored labels (records, the index)
// are compared by it as they are. What a medium reports is first read as
// the cataloguer stores it (CataloguedLabel): the system's 8.3 form of an
// 11-character label, "MYDISK01.234", is rebuilt to "MYDISK01234"; that
// rebuild belongs to reading a medium, never to comparing stored labels
// (a tape labelled "A.B" stays "A.B").
//
// A label longer than 11 characters ("BACKUP 2023 JAN", an ISO volume id)
// is also kept whole (FullLabel), so that two media cut to one label can
// be told apart; whole labels compare by FullLabelIdentity, the same rule
// without the cut.
#ifndef KXP_CATALOG_MEDIUM_LABEL_H_
#define KXP_CATALOG_MEDIUM_LABEL_H_

#include <string>
#include <string_view>

namespace kxp::medium_label {

inline constexpr size_t kLabelLength = 11;

// The identity of the medium labelled `label` (code page 437 bytes): the
// normalized label, always 11 characters ("disk1\0\0" -> "DISK1      ").
std::string LabelIdentity(std::string_view label);

// Whether `a` and `b` label one medium.
inline bool SameMedium(std::string_view a, std::string_view b) {
  return LabelIdentity(a) == LabelIdentity(b);
}

// The label a medium reporting `reported` is catalogued and mounted under:
// a name holding a "." rebuilt from its 8.3 form (RebuiltLabel,
// catalog/records.h), then cut to 11; case kept.
std::string CataloguedLabel(std::string_view reported);

// The medium's whole label: `reported` as it is, except that an 8.3 form
// (one ".", at most 8 characters before it and 3 after) is the 11-character
// label it stands for, so that "MYDISK01.234" and "MYDISK01234" are one
// whole label. Case kept.
std::string FullLabel(std::string_view reported);

// Whole labels compared: bytes 0 as blanks, trailing blanks cut, a..z upper
// case; not cut ("Backup 2023 Jan" and "BACKUP 2023 JAN" are one).
std::string FullLabelIdentity(std::string_view full_label);

}  // namespace kxp::medium_label

#endif  // KXP_CATALOG_MEDIUM_LABEL_H_
