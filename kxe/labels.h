// Diskette labels as KXE compares, shows and records them.
#ifndef KXP_KXE_LABELS_H_
#define KXP_KXE_LABELS_H_

#include "catalog/medium_label.h"
#include "catalog/text.h"

namespace kxp::kxe {

inline constexpr int kLabelLength = static_cast<int>(medium_label::kLabelLength);

// The normalized form: every byte 0 a blank, cut or filled with blanks to
// 11 characters, upper case ("disk1" + NULs -> "DISK1      "): the identity
// every program gives a medium (catalog/medium_label.h).
Text NormalizeLabel(const Text& label);

// A label as the volume list shows it: bytes 0 as blanks, filled with
// blanks to 11, case kept.
Text ListedLabel(const Text& label);

// The label the system reports for a diskette, read as the cataloguer
// stores it (medium_label::CataloguedLabel: "MYDISK01.234" ->
// "MYDISK01234"), then normalized.
Text MountedLabel(const Text& reported);

}  // namespace kxp::kxe

#endif  // KXP_KXE_LABELS_H_
